// The fifteen exports and the simulated platform's control functions, as P/Invoke declarations.
// Strings are UTF-16 (LPWStr) on every platform; Winapi is StdCall on Windows and Cdecl elsewhere.
using System;
using System.Runtime.InteropServices;

namespace QelMtp
{
    internal static class Native
    {
        internal const string Library = "QelMtpLib";
        internal const int MessageCapacity = 1024;
        internal const uint None = 0, Success = 1, Warning = 2, Error = 3;
        // The first version with every export declared here (the fifteenth, QelMtp_GetObjectDetails).
        internal const string RequiredVersion = "1.1.0";

        [DllImport(Library, CallingConvention = CallingConvention.Winapi)]
        internal static extern int QelMtp_Initialize();
        [DllImport(Library, CallingConvention = CallingConvention.Winapi)]
        internal static extern void QelMtp_Finalize();
        [DllImport(Library, CallingConvention = CallingConvention.Winapi)]
        internal static extern void QelMtp_ClearStatus();
        [DllImport(Library, CallingConvention = CallingConvention.Winapi, CharSet = CharSet.Unicode)]
        internal static extern uint QelMtp_GetStatus(out int hresult, out ulong bytesTransferred, out ulong objectSize,
                                                     [Out] char[] message);
        [DllImport(Library, CallingConvention = CallingConvention.Winapi, CharSet = CharSet.Unicode)]
        internal static extern void QelMtp_GetDevices([MarshalAs(UnmanagedType.LPWStr)] string deviceListPath);
        [DllImport(Library, CallingConvention = CallingConvention.Winapi, CharSet = CharSet.Unicode)]
        internal static extern void QelMtp_OpenDevice([MarshalAs(UnmanagedType.LPWStr)] string pnpDeviceId);
        [DllImport(Library, CallingConvention = CallingConvention.Winapi)]
        internal static extern void QelMtp_CloseDevice();
        [DllImport(Library, CallingConvention = CallingConvention.Winapi, CharSet = CharSet.Unicode)]
        internal static extern void QelMtp_GetObjects([MarshalAs(UnmanagedType.LPWStr)] string parentObjectId,
                                                      [MarshalAs(UnmanagedType.LPWStr)] string objectListPath);
        [DllImport(Library, CallingConvention = CallingConvention.Winapi, CharSet = CharSet.Unicode)]
        internal static extern void QelMtp_UploadFile([MarshalAs(UnmanagedType.LPWStr)] string parentObjectId,
                                                      [MarshalAs(UnmanagedType.LPWStr)] string namePath,
                                                      [MarshalAs(UnmanagedType.LPWStr)] string localPath);
        [DllImport(Library, CallingConvention = CallingConvention.Winapi, CharSet = CharSet.Unicode)]
        internal static extern void QelMtp_DownloadFile([MarshalAs(UnmanagedType.LPWStr)] string objectId,
                                                        [MarshalAs(UnmanagedType.LPWStr)] string localPath);
        [DllImport(Library, CallingConvention = CallingConvention.Winapi, CharSet = CharSet.Unicode)]
        internal static extern void QelMtp_CreateFolder([MarshalAs(UnmanagedType.LPWStr)] string parentObjectId,
                                                        [MarshalAs(UnmanagedType.LPWStr)] string folderName);
        [DllImport(Library, CallingConvention = CallingConvention.Winapi, CharSet = CharSet.Unicode)]
        internal static extern void QelMtp_RenameObject([MarshalAs(UnmanagedType.LPWStr)] string objectId,
                                                        [MarshalAs(UnmanagedType.LPWStr)] string newName);
        [DllImport(Library, CallingConvention = CallingConvention.Winapi, CharSet = CharSet.Unicode)]
        internal static extern void QelMtp_RemoveObject([MarshalAs(UnmanagedType.LPWStr)] string objectId);
        [DllImport(Library, CallingConvention = CallingConvention.Winapi)]
        internal static extern void QelMtp_Abort();
        [DllImport(Library, CallingConvention = CallingConvention.Winapi, CharSet = CharSet.Unicode)]
        internal static extern void QelMtp_GetObjectDetails([MarshalAs(UnmanagedType.LPWStr)] string parentObjectId,
                                                            [MarshalAs(UnmanagedType.LPWStr)] string detailListPath);
    }

    // The simulated platform's control API (QelMtpSim.h): UTF-8 strings, passed as zero-terminated bytes.
    internal static class NativeSim
    {
        internal const string Library = "QelMtpSim";

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] internal static extern int QelMtpSim_Reset();
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] internal static extern int QelMtpSim_LoadScenario(byte[] json);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] internal static extern int QelMtpSim_LoadScenarioFile(byte[] path);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] internal static extern int QelMtpSim_LoadDemo();
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int QelMtpSim_AttachFolder(byte[] pnpId, byte[] friendlyName, byte[] directory);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int QelMtpSim_AddFault(byte[] call, uint occurrence, byte[] result);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] internal static extern int QelMtpSim_ClearFaults();
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] internal static extern int QelMtpSim_Unplug(byte[] pnpId, uint afterCalls);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] internal static extern int QelMtpSim_Replug(byte[] pnpId);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] internal static extern int QelMtpSim_SetStreamDelay(uint microseconds);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] internal static extern int QelMtpSim_SetCallDelay(uint microseconds);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] internal static extern long QelMtpSim_GetCounter(byte[] name);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] internal static extern IntPtr QelMtpSim_LastError();
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] internal static extern int QelMtpSim_RegisterClassObjects();
    }
}
