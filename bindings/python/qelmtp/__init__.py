"""qelmtp: QelMtpLib for Python, over ctypes (no compiled part).

    import qelmtp

    with qelmtp.Library() as lib:
        pnp_id = lib.devices()[0].pnp_id
        with lib.open(pnp_id) as device:
            photo = device.resolve("/Internal storage/DCIM/Camera/IMG_20240512_101530.jpg")
            device.download(photo.id, "IMG_20240512_101530.jpg", progress=lambda done, total: print(done, total))
            device.download(photo.id, "IMG_20240512_101530.jpg", overwrite=True)  # replaces the file just made

A failed operation raises qelmtp.Error (hresult, context, status) or one of its subclasses,
chosen by the HRESULT (qelmtp.errors has the table); a Warning is no error: a device opened for
reading only has device.read_only set. See docs/host-guide.md.
"""
import importlib as _importlib
import os as _os

from . import sim
from ._meta import version_from_checkout as _version_from_checkout
from ._native import ERROR, NONE, SUCCESS, WARNING, Status
from .errors import AccessDenied, Aborted, AlreadyExists, DeviceGone, Error, NotFound, SizeMismatchWarning
from .library import POLL_INTERVAL, Device, Library
from .listfile import DeviceInfo, Entry, MalformedEntryWarning

try:  # written by cmake --install and by pip install
    __version__: str = str(_importlib.import_module("._version", __name__).__version__)
except ImportError:  # a checkout: the CMake project's version
    __version__ = _version_from_checkout(_os.path.dirname(_os.path.abspath(__file__))) or "0+unknown"

__all__ = ["Library", "Device", "DeviceInfo", "Entry", "Status", "Error", "Aborted", "NotFound", "AccessDenied",
           "AlreadyExists", "DeviceGone", "MalformedEntryWarning", "SizeMismatchWarning", "sim", "NONE", "SUCCESS", "WARNING", "ERROR",
           "POLL_INTERVAL"]
