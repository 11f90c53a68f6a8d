// Every text the host prints in its own words, in one table: the prefixes of its lines, the usage
// lines, the refusals and their hints, the reports of a finished step. A text made of parts keeps
// its parts here in the order they are printed; the code only joins them with names and numbers.
#pragma once

namespace qelmtp::msg {

// Line prefixes.
inline constexpr char kTool[] = "qelmtp: ";
inline constexpr char kError[] = "qelmtp: error: ";
inline constexpr char kErrorWord[] = "error: ";
inline constexpr char kWarning[] = "qelmtp: warning: ";

// Usage lines, each ending its own line.
inline constexpr char kUsageCd[] = "qelmtp: usage: cd [PATH]\n";
inline constexpr char kUsageCdPath[] = "qelmtp: usage: cd takes a path, not an ID\n";
inline constexpr char kUsagePwd[] = "qelmtp: usage: pwd\n";
inline constexpr char kUsageLs[] = "qelmtp: usage: ls [OBJECT]\n";
inline constexpr char kUsageTree[] = "qelmtp: usage: tree [OBJECT]\n";
inline constexpr char kUsageGet[] = "qelmtp: usage: get OBJECT LOCAL-PATH\n";
inline constexpr char kUsagePut[] = "qelmtp: usage: put PARENT LOCAL-PATH [NAME]\n";
inline constexpr char kUsagePutName[] = "qelmtp: usage: NAME must be a plain name without / or \\\n";
inline constexpr char kUsageMkdir[] = "qelmtp: usage: mkdir PARENT NAME\n";
inline constexpr char kUsageRename[] = "qelmtp: usage: rename OBJECT NAME\n";
inline constexpr char kUsageRm[] = "qelmtp: usage: rm OBJECT\n";

// The --json error object's text when no failure was reported.
inline constexpr char kInterrupted[] = "interrupted";
inline constexpr char kUsageError[] = "usage error (qelmtp --help)";
inline constexpr char kFailed[] = "failed";
inline constexpr char kOperationFailed[] = " failed";

// The command line.
inline constexpr char kNotUtf8[] = "qelmtp: argument is not valid UTF-8: ";
inline constexpr char kUnknownCommand[] = "qelmtp: unknown command: ";
inline constexpr char kUnknownCommandEnd[] = " (qelmtp --help lists them)\n";

// Temporary files and the lists the library writes.
inline constexpr char kNoTempDeviceList[] = "cannot create a temporary file for the device list";
inline constexpr char kNoTempObjectList[] = "cannot create a temporary file for the object list";
inline constexpr char kNoTempDownload[] = "cannot create a temporary file for the download";
inline constexpr char kDeviceListUnread[] = "cannot read the device list the library wrote";
inline constexpr char kMalformedIn[] = "qelmtp: warning: malformed entry in the ";
inline constexpr char kMalformedLine[] = " list, line ";
inline constexpr char kMalformedFields[] = " fields where ";
inline constexpr char kMalformedSkipped[] = " belong (a TAB, CR or LF inside a name?); skipped: ";
inline constexpr char kDeviceListName[] = "device";
inline constexpr char kObjectListName[] = "object";

// Choosing the device.
inline constexpr char kNoDeviceAttachedEnd[] = ": no device attached)";
inline constexpr char kNoUsableDevice[] = "the device list holds no usable entry";
inline constexpr char kDeviceOption[] = "--device ";
inline constexpr char kOnlyOneDevice[] = "there is only one device";
inline constexpr char kOnlyDevices[] = "there are only ";
inline constexpr char kOnlyDevicesEnd[] = " devices";
inline constexpr char kDevicesListThem[] = " (qelmtp devices lists them)";

// Paths on the device.
inline constexpr char kAboveDevice[] = ": .. above the device object";
inline constexpr char kNoObjectNamed[] = ": no object named ";
inline constexpr char kIn[] = " in ";
inline constexpr char kObjectsIn[] = " objects in ";
inline constexpr char kAreNamed[] = " are named ";
inline constexpr char kIds[] = ": IDs ";
inline constexpr char kNameOneById[] = " (name one as id:ID)";
inline constexpr char kNotAFolder[] = " is not a folder";
inline constexpr char kNoName[] = "(no name)";

// Listings.
inline constexpr char kEmpty[] = "(empty)\n";
inline constexpr char kTreeLoopListed[] = ") was listed already: the device's tree loops there; not listed again\n";
inline constexpr char kDepthLimit[] = "qelmtp: warning: depth limit of ";
inline constexpr char kDepthLevels[] = " levels reached: ";
inline constexpr char kOneFolder[] = " folder";
inline constexpr char kFolders[] = " folders";
inline constexpr char kDepthNotListed[] = " not listed (--depth N changes it)\n";

// Hints for the common HRESULTs and refusals.
inline constexpr char kAccessDenied[] = "access denied";
inline constexpr char kFileNotFound[] = "file not found";
inline constexpr char kPathNotFound[] = "path not found";
inline constexpr char kDeviceGone[] = "the device is no longer connected (unplugged, or switched off?)";
inline constexpr char kNoSuchObject[] = "no such object";
inline constexpr char kFolderNotEmpty[] = "the folder is not empty";
inline constexpr char kNameExists[] = "the name exists already";
inline constexpr char kInvalidName[] = "invalid name";
inline constexpr char kTooLong[] = "the local name or path is too long for this system";
inline constexpr char kNotWorking[] = "the device is not working (unplugged?)";
inline constexpr char kNotSupported[] = "not supported by the device";
inline constexpr char kDiskFull[] = "disk full";
inline constexpr char kOutOfMemory[] = "out of memory";
inline constexpr char kComNotInitialised[] = "COM not initialised";
inline constexpr char kAborted[] = "aborted";
inline constexpr char kDeviceNotOpen[] = "device not open";
inline constexpr char kLocalIsDirectory[] = "the local path is a directory";
inline constexpr char kLocalUnreadable[] = "cannot read the local file";
inline constexpr char kNoData[] = "the object has no data; is it a folder?";
inline constexpr char kPartly[] = "S_FALSE: the device did not carry out all of it";
inline constexpr char kHresult[] = " (HRESULT ";
inline constexpr char kNoDeviceNote[] = " (no device attached)";
inline constexpr char kReadOnlyNote[] = " (the device is open for reading only)";

// get OBJECT LOCAL-PATH.
inline constexpr char kAbortedAfter[] = "aborted after ";
inline constexpr char kOf[] = " of ";
inline constexpr char kBytesSent[] = " bytes sent";
inline constexpr char kIdGivesNoName[] =
    " is a directory, and an object ID gives no name for a file in it: name the local file, or the "
    "object by its path";
inline constexpr char kNameTheLocalFile[] = "; name the local file";
inline constexpr char kNamesNoFile[] = "names no file";
inline constexpr char kIsDirectory[] = "is a directory";
inline constexpr char kNotRegular[] = "is not a regular file (--overwrite replaces only a regular file)";
inline constexpr char kExistsOverwrite[] = "exists (--overwrite replaces it)";
inline constexpr char kGetFolder[] = " is a folder (get -r copies a folder and what it holds)";
inline constexpr char kSkipped[] = "skipped ";
inline constexpr char kSameSizeAndTime[] = " exists with the same size and time\n";
inline constexpr char kNothingToStdout[] = "nothing written to standard output\n";
inline constexpr char kLeftAsItWas[] = " left as it was\n";
inline constexpr char kNotWritten[] = " not written\n";
inline constexpr char kCannotWriteStdout[] = "cannot write to standard output";
inline constexpr char kDownloaded[] = "downloaded ";
inline constexpr char kToStdout[] = " to standard output: ";
inline constexpr char kTo[] = " to ";
inline constexpr char kBytes[] = " bytes";

// put PARENT LOCAL-PATH [NAME].
inline constexpr char kPutDirectory[] = " is a directory (put -r uploads a folder and what it holds)";
inline constexpr char kOtherName[] = " (put PARENT LOCAL-PATH NAME gives it another name)";
inline constexpr char kExistsIn[] = " exists in ";
inline constexpr char kSameSizeId[] = " with the same size (ID ";
inline constexpr char kAnotherSize[] = " with another size";
inline constexpr char kId[] = " (ID ";
inline constexpr char kOverwriteIt[] = "; --overwrite replaces it)";
inline constexpr char kExistsOnDevice[] = "exists on the device";
inline constexpr char kOverwriteHint[] = " (--overwrite replaces it)";
inline constexpr char kRemoveOneFirst[] = "; remove one first";
inline constexpr char kNotCommitted[] = "; the object was not committed\n";
inline constexpr char kUploaded[] = "uploaded ";
inline constexpr char kNameUntold[] = ", but the listing does not tell the device's name for it";
inline constexpr char kAs[] = " as ";

// The edits.
inline constexpr char kCreatedFolder[] = "created folder ";
inline constexpr char kRenamed[] = "renamed ";
inline constexpr char kRemoved[] = "removed ";
inline constexpr char kNameTaken[] = " exists in that folder already (ID ";
inline constexpr char kNameTakenEnd[] = "): rename or remove that one first";

// The command line and the shell.
inline constexpr char kNeedsMicroseconds[] = " needs a number of microseconds";
inline constexpr char kNeedsFileName[] = " needs a file name";
inline constexpr char kIncludeOption[] = "--include ";
inline constexpr char kExcludeOption[] = "--exclude ";
inline constexpr char kUnknownOption[] = "unknown option ";
inline constexpr char kNeedsValue[] = " needs a value";
inline constexpr char kTakesNoValue[] = " takes no value";
inline constexpr char kNotShellOption[] = " is an option of the qelmtp command line, not of a shell line";
inline constexpr char kUnclosedSingle[] = "unclosed '";
inline constexpr char kUnclosedDouble[] = "unclosed \"";
inline constexpr char kOptionsListed[] = " (qelmtp --help lists the options)\n";
inline constexpr char kUsageShell[] = "qelmtp: usage: shell takes no arguments; it reads commands from standard input\n";
inline constexpr char kNoNewId[] = "qelmtp: @new: no object ID known from an earlier put or mkdir\n";
inline constexpr char kInShell[] = "qelmtp: already in the shell\n";
inline constexpr char kInterruptedLine[] = "qelmtp: interrupted\n";

// The simulated platform's testing aids and the library's start.
inline constexpr char kNeedsSimulation[] =
    "--scenario, --folder, --stream-delay, --call-delay, --bandwidth, --call-log and --counters "
    "need the simulated platform, which is not beside the library";
inline constexpr char kCannotLoadScenario[] = "cannot load the scenario ";
inline constexpr char kCannotLoadDemo[] = "cannot load the demo device: ";
inline constexpr char kFolderOption[] = "--folder ";
inline constexpr char kNotADirectory[] = ": not a directory";
inline constexpr char kCannotWriteThe[] = "cannot write the ";
inline constexpr char kCallLog[] = "call log";
inline constexpr char kCounters[] = "counters";
inline constexpr char kInitializeFailed[] = "QelMtp_Initialize failed (HRESULT ";

// The reasons a name is left out; they also stand in the --json summary's "left_out".
inline constexpr char kEmptyName[] = "an empty name";
inline constexpr char kTheName[] = "the name ";
inline constexpr char kTheNameIs[] = "the name is ";
inline constexpr char kTheNameHolds[] = "the name holds ";
inline constexpr char kDotName[] = " stands for a folder itself";
inline constexpr char kHoldsSlash[] = "the name holds /";
inline constexpr char kHoldsBackslash[] = "the name holds \\, which the device's upload takes for a separator";
inline constexpr char kHoldsNul[] = "the name holds NUL";
#if defined(_WIN32)
inline constexpr char kNameTooLong[] = " UTF-16 units long, longer than the destination's file system allows (";
#else
inline constexpr char kNameTooLong[] = " bytes long, longer than the destination's file system allows (";
#endif
inline constexpr char kSurrogate[] = "the name holds a lone surrogate, which no file name here can hold";
inline constexpr char kWindowsBackslash[] = "the name holds \\, which Windows takes for a separator";
inline constexpr char kWindowsControl[] = "the name holds a control character, which Windows refuses";
inline constexpr char kWindowsRefuses[] = ", which Windows refuses";
inline constexpr char kWindowsTrailing[] = "the name ends in a dot or space, which Windows drops";
inline constexpr char kWindowsReserved[] = " is reserved by Windows";

// A download that landed, and what it says when it did not land whole.
inline constexpr char kSent[] = "the device sent ";
inline constexpr char kOfThe[] = " of the ";
inline constexpr char kAnnounced[] = " bytes it announced";
inline constexpr char kNoSize[] = " bytes and announced no size; kept as sent";
inline constexpr char kMore[] = " bytes, more than the ";
inline constexpr char kMoreEnd[] = " it announced; kept as sent";
inline constexpr char kUncomparable[] =
    "the device announced neither a size nor a modification time: it cannot be compared; left as it is";
inline constexpr char kExistsNotKept[] = "exists (--overwrite replaces it); the download was not kept";
inline constexpr char kNotRegularNotKept[] =
    "is not a regular file (a link, a folder, a pipe or a device); left as it is, the download was not kept";
inline constexpr char kFolderChanged[] =
    "the folder was moved, removed or replaced during the download; the download was not kept";

// --include and --exclude patterns.
inline constexpr char kEmptyPattern[] = "an empty pattern";
inline constexpr char kTrailingEscape[] = "the pattern ends in a lone \\";
inline constexpr char kUnclosedClass[] = "a [ without its ]";

// A replace of a file on the device, and the settling of one that did not end.
inline constexpr char kUploadedAs[] = "uploaded as ";
inline constexpr char kAsideTo[] = " aside to ";
inline constexpr char kRenamedTo[] = " renamed to ";
inline constexpr char kRemovingIt[] = " (removing it)";
inline constexpr char kNoId[] = " but its ID cannot be found; ";
inline constexpr char kWasLeftAsItWas[] = " was left as it was";
inline constexpr char kRefusedAside[] = "the device refused to rename the old ";
inline constexpr char kBothKept[] = "; both kept: ";
inline constexpr char kHoldsOld[] = " holds the old content, ";
inline constexpr char kTheNew[] = " the new one";
inline constexpr char kCannotRename[] = "cannot rename ";
inline constexpr char kKeepsOld[] = " keeps the old content, ";
inline constexpr char kOldIn[] = "; the old content is in ";
inline constexpr char kNewIn[] = ", the new one in ";
inline constexpr char kNextRun[] = "; the next put into this folder finishes the replace";
inline constexpr char kHoldsNew[] = " holds the new content, but the old one, renamed ";
inline constexpr char kCannotRemove[] = ", cannot be removed: ";
inline constexpr char kNextRemoves[] = "; the next put into this folder removes it";
inline constexpr char kFinished[] = "a replace that did not end is finished: ";
inline constexpr char kUndone[] = "a replace that did not end is undone: ";
inline constexpr char kLeftoverRemoved[] = "a leftover of a replace that did not end is removed: ";
inline constexpr char kCannotSettle[] = "cannot settle a replace that did not end: ";
inline constexpr char kCannotList[] = "cannot list the folder to settle a replace that did not end: ";

// The closing line of a recursive copy.
inline constexpr char kVerbDownloaded[] = "downloaded";
inline constexpr char kVerbUploaded[] = "uploaded";
inline constexpr char kWouldDownload[] = "dry run: would download";
inline constexpr char kWouldUpload[] = "dry run: would upload";
inline constexpr char kNothingWritten[] = "; nothing was written";
inline constexpr char kSummaryInterrupted[] = "; interrupted";

// The recursive copies: their checks of the root, plans, folders and transfers.

// The host's platform, its loading, progress and options.

}  // namespace qelmtp::msg
