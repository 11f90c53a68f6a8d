// Every text the host prints in its own words, in one table: the prefixes of its lines, the usage
// lines, the refusals and their hints, the reports of a finished step. A text made of parts keeps
// its parts here in the order they are printed; the code only joins them with names and numbers.
#pragma once

namespace qelmtp::msg {

// Line prefixes.
inline constexpr char kTool[] = "qelmtp: ";
inline constexpr char kError[] = "qelmtp: error: ";
inline constexpr char kErrorWord[] = "error: ";
// Opens a warning that does not end the command: ListLevels puts an object's ID after it and goes
// on with the next row. It is a char array, so the next operand of + has to be a std::string.
inline constexpr char kWarning[] = "qelmtp: warning: ";

// Usage lines, each ending its own line.
inline constexpr char kUsageCd[] = "qelmtp: usage: cd [PATH]\n";
inline constexpr char kUsageCdPath[] = "qelmtp: usage: cd takes a path, not an ID\n";
inline constexpr char kUsagePwd[] = "qelmtp: usage: pwd\n";
// ListedObject prints this as it stands when ls gets more than one argument, and the exit code is
// then kExitUsage. It goes straight to Err, so the text has to bring its own prefix and line end.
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
// Closes the line that kUnknownCommand opens, with the word as typed between them.
// EndsBeforeCommand prints it before the library is loaded, so a mistyped command never touches a
// device.
inline constexpr char kUnknownCommandEnd[] = " (qelmtp --help lists them)\n";

// Temporary files and the lists the library writes.
inline constexpr char kNoTempDeviceList[] = "cannot create a temporary file for the device list";
// Session::List hands this to ReportFailure, before the library is asked for anything. Texts that
// take this way hold neither the qelmtp prefix nor a line end, because main also copies the last
// failure's text into the --json error object.
inline constexpr char kNoTempObjectList[] = "cannot create a temporary file for the object list";
inline constexpr char kNoTempDownload[] = "cannot create a temporary file for the download";
// Told when ForEachDeviceLine returns false, which means that the file itself could not be read. A
// malformed line inside a readable file is a warning and leaves the exit code at success.
inline constexpr char kDeviceListUnread[] = "cannot read the device list the library wrote";
inline constexpr char kMalformedIn[] = "qelmtp: warning: malformed entry in the ";
inline constexpr char kMalformedLine[] = " list, line ";
// The count found stands before this text and the count expected after it. A device line has four
// fields, so a TAB inside a friendly name gives 5 fields where 4 belong.
inline constexpr char kMalformedFields[] = " fields where ";
inline constexpr char kMalformedSkipped[] = " belong (a TAB, CR or LF inside a name?); skipped: ";
inline constexpr char kDeviceListName[] = "device";
// Goes to WarnMalformed together with kDetailFields, while the device list goes with 4. The ls
// table reads its file twice and warns in the first pass alone, so a bad line is reported once.
inline constexpr char kObjectListName[] = "object";

// Choosing the device.
inline constexpr char kNoDeviceAttachedEnd[] = ": no device attached)";
inline constexpr char kNoUsableDevice[] = "the device list holds no usable entry";
inline constexpr char kDeviceOption[] = "--device ";
// A text of its own for a count of one, since kOnlyOneDevice cannot be made from "there are only
// ", a number and " devices".
inline constexpr char kOnlyOneDevice[] = "there is only one device";
inline constexpr char kOnlyDevices[] = "there are only ";
inline constexpr char kOnlyDevicesEnd[] = " devices";
inline constexpr char kDevicesListThem[] = " (qelmtp devices lists them)";

// Paths on the device.
inline constexpr char kAboveDevice[] = ": .. above the device object";
inline constexpr char kNoObjectNamed[] = ": no object named ";
inline constexpr char kIn[] = " in ";
// Follows a number, for a path level that several siblings match: 2 objects in a folder are named
// alike, then their IDs, then the hint to name one as id:ID. The path alone cannot choose between
// them, so the command refuses instead of taking the first.
inline constexpr char kObjectsIn[] = " objects in ";
inline constexpr char kAreNamed[] = " are named ";
inline constexpr char kIds[] = ": IDs ";
inline constexpr char kNameOneById[] = " (name one as id:ID)";
inline constexpr char kNotAFolder[] = " is not a folder";
inline constexpr char kNoName[] = "(no name)";

// Listings.
inline constexpr char kEmpty[] = "(empty)\n";
// Begins with the bracket that closes the " (" ListLevels writes before the object's name. The
// visited set starts with the root's ID, so a loop back to the root is caught as well. The walk
// goes on after the warning, and the exit code does not change.
inline constexpr char kTreeLoopListed[] = ") was listed already: the device's tree loops there; not listed again\n";
// Tree joins this with the limit, kDepthLevels, the count and kDepthNotListed. With --depth 2 the
// root's children have level 0 and are listed into; their child folders have level 1, and as 1 + 1
// reaches 2 they are counted instead. Three of those give "depth limit of 2 levels reached: 3
// folders not listed". It is a warning, and the exit code stays as it was.
inline constexpr char kDepthLimit[] = "qelmtp: warning: depth limit of ";
inline constexpr char kDepthLevels[] = " levels reached: ";
inline constexpr char kOneFolder[] = " folder";
inline constexpr char kFolders[] = " folders";
inline constexpr char kDepthNotListed[] = " not listed (--depth N changes it)\n";
// The tables' headings, and what their rows show of an object.
inline constexpr char kHeadNumber[] = "#";
// In the device table the headings are row 0 of what PrintTable measures, so they may have any
// length. That row also makes rows.size() equal 1 when the first device is added, which is why the
// numbering starts at 1.
inline constexpr char kHeadName[] = "NAME";
inline constexpr char kHeadManufacturer[] = "MANUFACTURER";
inline constexpr char kHeadDescription[] = "DESCRIPTION";
inline constexpr char kHeadPnpId[] = "PNP-ID";
// ObjectColumns starts its kind, size and name widths at 4, the length of KIND, SIZE and NAME, and
// Measure is called for the objects but not for the headings. A longer heading here needs a larger
// starting width there, or the heading row no longer lines up.
inline constexpr char kHeadKind[] = "KIND";
inline constexpr char kHeadSize[] = "SIZE";
// Stands over a column of fixed width 16, the length of a date cut to the minute such as
// "2024-05-12 10:15". A heading has to fit in those 16 columns. tree has no such column and passes
// an empty text in its place.
inline constexpr char kHeadModified[] = "MODIFIED";
inline constexpr char kHeadId[] = "ID";
inline constexpr char kKindFile[] = "file";
// KindOf gives this to a folder whose content type is the functional-object GUID; the folder flag
// is tested first, so an object without the flag is a "file" whatever its content type.
inline constexpr char kKindStorage[] = "storage";
inline constexpr char kKindFolder[] = "folder";
inline constexpr char kNone[] = "-";  // a folder's size, a missing date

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
// S_FALSE is a success code, not a failure: its value is 1, and a test for a negative HRESULT lets
// it pass. It therefore needs a text of its own where a device did part of the work.
inline constexpr char kPartly[] = "S_FALSE: the device did not carry out all of it";
// Leaves its bracket open, so what is joined after it has to close it. kNoDeviceAttachedEnd ends
// in such a closing bracket, while kNoDeviceNote holds both of its own.
inline constexpr char kHresult[] = " (HRESULT ";
inline constexpr char kNoDeviceNote[] = " (no device attached)";
inline constexpr char kReadOnlyNote[] = " (the device is open for reading only)";

// get OBJECT LOCAL-PATH.
inline constexpr char kAbortedAfter[] = "aborted after ";
inline constexpr char kOf[] = " of ";
inline constexpr char kBytesSent[] = " bytes sent";
// A download into a directory takes its file name from the object's path. An ID holds no name, so
// the user has to give one of the two.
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
// Finish reports this when flushing stdout fails or the stream has its error flag set, which
// covers output lost earlier in the run. It does so only when the command had succeeded, so that
// an earlier failure keeps its own message and exit code.
inline constexpr char kCannotWriteStdout[] = "cannot write to standard output";
inline constexpr char kDownloaded[] = "downloaded ";
inline constexpr char kToStdout[] = " to standard output: ";
// Shared with the testing files: WriteTestingFile joins kCannotWriteThe, the file's kind, this and
// the path, as in "cannot write the call log to run.log". A change for the downloads shows there
// too.
inline constexpr char kTo[] = " to ";
inline constexpr char kBytes[] = " bytes";

// put PARENT LOCAL-PATH [NAME].
inline constexpr char kPutDirectory[] = " is a directory (put -r uploads a folder and what it holds)";
inline constexpr char kOtherName[] = " (put PARENT LOCAL-PATH NAME gives it another name)";
inline constexpr char kExistsIn[] = " exists in ";
inline constexpr char kSameSizeId[] = " with the same size (ID ";
inline constexpr char kAnotherSize[] = " with another size";
inline constexpr char kId[] = " (ID ";
// Closes a bracket opened before the ID, by kId or kSameSizeId. kOverwriteHint says the same with
// a bracket of its own, for a sentence that has none open; exchanging the two leaves the brackets
// unbalanced.
inline constexpr char kOverwriteIt[] = "; --overwrite replaces it)";
inline constexpr char kExistsOnDevice[] = "exists on the device";
inline constexpr char kOverwriteHint[] = " (--overwrite replaces it)";
inline constexpr char kRemoveOneFirst[] = "; remove one first";
// Ends its own line. kLostNotCommitted says the same without the separator and line end, for use
// as a reason.
inline constexpr char kNotCommitted[] = "; the object was not committed\n";
inline constexpr char kUploaded[] = "uploaded ";
inline constexpr char kNameUntold[] = ", but the listing does not tell the device's name for it";
inline constexpr char kAs[] = " as ";

// The edits.
inline constexpr char kCreatedFolder[] = "created folder ";
inline constexpr char kRenamed[] = "renamed ";
inline constexpr char kRemoved[] = "removed ";
inline constexpr char kNameTaken[] = " exists in that folder already (ID ";
// Closes the "(ID " that kNameTaken opens, so the ID has to be put between the two.
inline constexpr char kNameTakenEnd[] = "): rename or remove that one first";

// The command line and the shell.
inline constexpr char kNeedsMicroseconds[] = " needs a number of microseconds";
inline constexpr char kNeedsFileName[] = " needs a file name";
inline constexpr char kIncludeOption[] = "--include ";
inline constexpr char kExcludeOption[] = "--exclude ";
// A message of the argument parser, without prefix or line end: EndsBeforeCommand adds kTool and
// kOptionsListed for stderr, and gives the bare text to the --json error object.
inline constexpr char kUnknownOption[] = "unknown option ";
inline constexpr char kNeedsValue[] = " needs a value";
inline constexpr char kTakesNoValue[] = " takes no value";
// The device, the scenario and the folders are chosen before RunShell reads its first line:
// PrepareSource has run and the Session has been built with the global device option. An option of
// that kind on a shell line would come too late.
inline constexpr char kNotShellOption[] = " is an option of the qelmtp command line, not of a shell line";
inline constexpr char kUnclosedSingle[] = "unclosed '";
inline constexpr char kUnclosedDouble[] = "unclosed \"";
// Added after the parser's message on stderr only. When parsing failed, EndsBeforeCommand looks
// for --json among the raw arguments, since the parsed line cannot be relied on to hold it.
inline constexpr char kOptionsListed[] = " (qelmtp --help lists the options)\n";
inline constexpr char kUsageShell[] = "qelmtp: usage: shell takes no arguments; it reads commands from standard input\n";
inline constexpr char kNoNewId[] = "qelmtp: @new: no object ID known from an earlier put or mkdir\n";
inline constexpr char kInShell[] = "qelmtp: already in the shell\n";
// Finish prints this when Ctrl-C was pressed and the exit code is not yet kExitInterrupted, then
// sets that code. A command that returned the code itself is not reported a second time.
inline constexpr char kInterruptedLine[] = "qelmtp: interrupted\n";

// The simulated platform's testing aids and the library's start.
inline constexpr char kNeedsSimulation[] =
    "--scenario, --folder, --stream-delay, --call-delay, --bandwidth, --call-log and --counters "
    "need the simulated platform, which is not beside the library";
inline constexpr char kCannotLoadScenario[] = "cannot load the scenario ";
// Holds its own ": " because the simulation's error text follows at once. kCannotLoadScenario has
// none, as the file name comes in between and the caller writes the colon after it.
inline constexpr char kCannotLoadDemo[] = "cannot load the demo device: ";
// Followed by the folder as the user typed it, not by the absolute path made from it, so the
// message matches the command line. Then comes kNotADirectory, or a colon and the simulation's own
// error.
inline constexpr char kFolderOption[] = "--folder ";
inline constexpr char kNotADirectory[] = ": not a directory";
inline constexpr char kCannotWriteThe[] = "cannot write the ";
inline constexpr char kCallLog[] = "call log";
inline constexpr char kCounters[] = "counters";
// RunCommand appends the HRESULT and the closing bracket. It reports this for negative results
// only, so S_FALSE (1) counts as started. After a failed start neither CloseDevice nor Finalize is
// called, and Finish does not run.
inline constexpr char kInitializeFailed[] = "QelMtp_Initialize failed (HRESULT ";

// The reasons a name is left out; they also stand in the --json summary's "left_out".
inline constexpr char kEmptyName[] = "an empty name";
// Part of several reasons, with the name or character put in the middle: this and kDotName give
// "the name .. stands for a folder itself", this and kWindowsReserved speak of a name such as CON.
// kTheNameIs takes a length and kTheNameHolds a character.
inline constexpr char kTheName[] = "the name ";
inline constexpr char kTheNameIs[] = "the name is ";
inline constexpr char kTheNameHolds[] = "the name holds ";
inline constexpr char kDotName[] = " stands for a folder itself";
inline constexpr char kHoldsSlash[] = "the name holds /";
// Concerns the way to the device; kWindowsBackslash is the matching reason for a local destination
// on Windows. On POSIX systems a backslash is an ordinary character in a file name.
inline constexpr char kHoldsBackslash[] = "the name holds \\, which the device's upload takes for a separator";
inline constexpr char kHoldsNul[] = "the name holds NUL";
#if defined(_WIN32)
// Windows measures a file name in UTF-16 units. The euro sign is one unit here but three bytes in
// UTF-8, so a name can fit on one system and not on the other. The limit follows the open bracket,
// and the caller closes it.
inline constexpr char kNameTooLong[] = " UTF-16 units long, longer than the destination's file system allows (";
#else
// Elsewhere the limit is in bytes of the encoded name, so a name of 100 characters at three bytes
// each counts as 300. The bracket is left open for the limit, as in the Windows text.
inline constexpr char kNameTooLong[] = " bytes long, longer than the destination's file system allows (";
#endif
// Such names can come from the device: the detail list writes a lone surrogate as an escape, and
// the reader keeps it in its WTF-8 form, which is not valid UTF-8.
inline constexpr char kSurrogate[] = "the name holds a lone surrogate, which no file name here can hold";
inline constexpr char kWindowsBackslash[] = "the name holds \\, which Windows takes for a separator";
inline constexpr char kWindowsControl[] = "the name holds a control character, which Windows refuses";
inline constexpr char kWindowsRefuses[] = ", which Windows refuses";
// Dropping the character would make "notes." and "notes" the same file, so the name is refused
// instead of changed silently.
inline constexpr char kWindowsTrailing[] = "the name ends in a dot or space, which Windows drops";
inline constexpr char kWindowsReserved[] = " is reserved by Windows";

// A download that landed, and what it says when it did not land whole.
inline constexpr char kSent[] = "the device sent ";
// Takes two numbers after kSent: "the device sent 90 of the 100 bytes it announced". This is the
// short download, which is not moved into place; the two cases below, no size announced and more
// bytes than announced, are kept.
inline constexpr char kOfThe[] = " of the ";
inline constexpr char kAnnounced[] = " bytes it announced";
inline constexpr char kNoSize[] = " bytes and announced no size; kept as sent";
// The longer case reads "the device sent 120 bytes, more than the 100 it announced; kept as sent".
// The word "bytes" stands here, before the second number, and so kMoreEnd does not repeat it.
inline constexpr char kMore[] = " bytes, more than the ";
inline constexpr char kMoreEnd[] = " it announced; kept as sent";
// --skip-existing decides by size and modification time. With neither known there is nothing to
// compare, and calling the files equal would hide a changed one.
inline constexpr char kUncomparable[] =
    "the device announced neither a size nor a modification time: it cannot be compared; left as it is";
// Says the same as kExistsOverwrite, but for a target found only after the bytes had come; hence
// the added word on what became of the download.
inline constexpr char kExistsNotKept[] = "exists (--overwrite replaces it); the download was not kept";
inline constexpr char kNotRegularNotKept[] =
    "is not a regular file (a link, a folder, a pipe or a device); left as it is, the download was not kept";
inline constexpr char kFolderChanged[] =
    "the folder was moved, removed or replaced during the download; the download was not kept";

// --include and --exclude patterns.
inline constexpr char kEmptyPattern[] = "an empty pattern";
// A backslash in a pattern takes the next character as it is, and at the end there is none to
// take. "a\\" written with two backslashes is the way to match one.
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
// Part of "; both kept: A holds the old content, B the new one". The comma and space end this
// part, the second name follows, and kTheNew starts with its own space.
inline constexpr char kHoldsOld[] = " holds the old content, ";
inline constexpr char kTheNew[] = " the new one";
inline constexpr char kCannotRename[] = "cannot rename ";
inline constexpr char kKeepsOld[] = " keeps the old content, ";
inline constexpr char kOldIn[] = "; the old content is in ";
inline constexpr char kNewIn[] = ", the new one in ";
// For a replace stopped before the new object got the final name: one object holds the old content
// and another the new, and neither may be deleted by hand without choosing. kNextRemoves is for
// the later stage, where the new content has its name and only the old object is left over.
inline constexpr char kNextRun[] = "; the next put into this folder finishes the replace";
// The later stage as one sentence: the name, this text, the name the old object was given,
// kCannotRemove, then the device's reason. The new file is complete under its proper name here.
inline constexpr char kHoldsNew[] = " holds the new content, but the old one, renamed ";
inline constexpr char kCannotRemove[] = ", cannot be removed: ";
inline constexpr char kNextRemoves[] = "; the next put into this folder removes it";
inline constexpr char kFinished[] = "a replace that did not end is finished: ";
// The counterpart of kFinished: a stopped replace is either carried through or taken back, and the
// user is told which, since the file's content differs between the two.
inline constexpr char kUndone[] = "a replace that did not end is undone: ";
inline constexpr char kLeftoverRemoved[] = "a leftover of a replace that did not end is removed: ";
inline constexpr char kCannotSettle[] = "cannot settle a replace that did not end: ";
inline constexpr char kCannotList[] = "cannot list the folder to settle a replace that did not end: ";

// The closing line of a recursive copy.
inline constexpr char kTiming[] = " in %.1f s (%s/s)";  // seconds, then bytes a second
inline constexpr char kVerbDownloaded[] = "downloaded";
inline constexpr char kVerbUploaded[] = "uploaded";
inline constexpr char kWouldDownload[] = "dry run: would download";
inline constexpr char kWouldUpload[] = "dry run: would upload";
// Ends a dry run's closing line, whose verbs kWouldDownload and kWouldUpload already say "would";
// the counts in it are a plan and not work done.
inline constexpr char kNothingWritten[] = "; nothing was written";
inline constexpr char kSummaryInterrupted[] = "; interrupted";
// Its counts: " file" and " folder" follow a number.
inline constexpr char kOneFile[] = " file";
// The singular and plural texts begin with a space because a number stands directly before them.
// The caller picks by comparing with 1, as Tree does for its folders, so 0 takes the plural.
inline constexpr char kFiles[] = " files";
inline constexpr char kCountSkipped[] = ", skipped ";
inline constexpr char kCountFailed[] = ", failed ";
inline constexpr char kCountLeftOut[] = ", left out ";
// Counts part of the files already given, not further ones: replaced files are among the copied,
// so the two numbers must not be added.
inline constexpr char kReplacing[] = " of them replacing a file";
inline constexpr char kWouldMake[] = "; would make ";
inline constexpr char kWouldRecover[] = "; would recover ";
inline constexpr char kRecovered[] = "; recovered ";
inline constexpr char kOneLeftover[] = " leftover";
inline constexpr char kLeftovers[] = " leftovers";
inline constexpr char kOneWarning[] = " warning";
inline constexpr char kWarnings[] = " warnings";

// The recursive copies: their checks of the root, plans, folders and transfers.

// Their usage lines.
inline constexpr char kUsageGetTree[] = "qelmtp: usage: get -r FOLDER LOCAL-DIR\n";
inline constexpr char kUsagePutTree[] = "qelmtp: usage: put -r PARENT LOCAL-DIR\n";

// get -r: the device folder, and LOCAL-DIR.
inline constexpr char kGetTreeOfFile[] = " is a file (get without -r copies one file)";
inline constexpr char kCopyFoldersOneByOne[] = "; copy its folders one by one";
// Reads on after a path. kNotADirectory says it with a colon, in the form the --folder option's
// message needs.
inline constexpr char kIsNotADirectory[] = " is not a directory";
inline constexpr char kNoParent[] = ": its parent folder ";
// Only the last level of LOCAL-DIR is created. A mistyped path such as bakcup/2024/phone therefore
// fails, instead of growing a new row of folders.
inline constexpr char kNoParentEnd[] = " does not exist (get -r makes LOCAL-DIR only inside an existing folder)";
inline constexpr char kCannotCreateDirectory[] = ": cannot create the directory: ";

// put -r: the local directory, PARENT, and the root's place in it.
inline constexpr char kPutTreeOfFile[] = " is not a directory (put without -r uploads one file)";
inline constexpr char kNoDeviceName[] = ": a directory without a name the device can take";
inline constexpr char kParentIsFile[] = " is a file, not a folder";
inline constexpr char kObjectsOfThatName[] = " objects of that name are in ";
inline constexpr char kFileOfThatName[] = "a file of that name is in ";
inline constexpr char kFoldersObject[] = "the folder's object ";
// The device takes "Music" and "music" for one name, so a second folder differing in case alone
// cannot be made beside the first.
inline constexpr char kNameButForCase[] = " has that name but for letter case, which is one name on the device";

// The plans: what is left out or fails while the source is read and the destination matched.
inline constexpr char kLeftOut[] = "qelmtp: left out: ";
inline constexpr char kCannotListTheFolder[] = "cannot list the folder: ";
inline constexpr char kPathTooLong[] = "path too long";
// Follows a number, and kClashHere or kClashOnTheDevice follows it: "2 entries of this folder
// would be one name on the device". An example is A.jpg beside a.jpg. Copying both would let one
// take the other's place.
inline constexpr char kClash[] = " entries of this folder would be one name ";
inline constexpr char kClashCase[] = " (names that differ only in letter case clash there)";
inline constexpr char kClashHere[] = "here";
inline constexpr char kClashOnTheDevice[] = "on the device";
// The recursive copy's text for a folder that turns up again below itself. kTreeLoopListed is the
// listing's own; there the ID comes first and the name stands in the bracket.
inline constexpr char kTreeLoop[] = "the device's tree loops here (ID ";
inline constexpr char kTreeLoopEnd[] = " was listed already)";
inline constexpr char kGetPrivateName[] =
    "the name of a private folder of qelmtp's downloads, which a later run would remove";
inline constexpr char kPutPrivateName[] = "a private folder of qelmtp's downloads (the leftover of a run), not the user's";
inline constexpr char kCannotReadDir[] = "cannot read the directory: ";
// Unlike kCannotReadDir, some entries were read before the error. The entries missing after it are
// unknown, so the folder cannot pass as copied whole.
inline constexpr char kCannotReadWholeDir[] = "cannot read the whole directory: ";
inline constexpr char kDirLink[] = "a symbolic link to a directory (which may loop); left out";
inline constexpr char kNotFileOrDir[] = "neither a file nor a directory; left out";
inline constexpr char kDeviceHas[] = "the device has ";
// Starts with a closing bracket, so the text joined between kDeviceHas and this has to open one.
inline constexpr char kDeviceCase[] = "), one name with it but for letter case";
inline constexpr char kDeviceTwice[] = "the device folder holds this name more than once";
inline constexpr char kDeviceHasA[] = "the device has a ";  // + kKindFolder or kKindFile
inline constexpr char kDeviceKind[] = " of that name (ID ";
inline constexpr char kCannotListDevice[] = "cannot list the device folder: ";
inline constexpr char kDeadStaging[] = "the private folder of a run that ended; a real run removes it";

// A dry run's plan: the action of each line.
inline constexpr char kActionCopy[] = "copy";
// These words are also the values of "action" in the --json lines of a dry run, as the help lists
// them. A script compares them letter for letter, so rewording one changes the output format.
inline constexpr char kActionReplace[] = "replace";
inline constexpr char kActionSkip[] = "skip";
inline constexpr char kActionRecover[] = "recover";

// The folders of the destination (and kCannotCreateFolder, below).
inline constexpr char kNoFolderId[] = "created, but its ID cannot be told from the listing; left out";
// Uploads name their parent by ID. Without the new folder's ID nothing can be put into it,
// although the folder itself now exists on the device.
inline constexpr char kNoRootId[] = "created, but its ID cannot be told from the listing of ";
inline constexpr char kFileInTheWay[] =
    "a file (or a link, a pipe, a device) of that name is in the way of the folder; its contents left out";
inline constexpr char kFolderMoved[] = "the folder was moved, removed or replaced during the run; its files left out";

// A file that is there already: in the way, or refused (a dry run's action for it is kExists).
inline constexpr char kDirInTheWay[] = "a directory of that name is in the way";
inline constexpr char kNotRegularLeft[] = "not a regular file (a link, a pipe or a device); left as it is";
// Serves twice: as a reason on its own, and as the dry run's action for a file that is in the way.
// The --json rule for the action words holds for it too.
inline constexpr char kExists[] = "exists";
inline constexpr char kExistsOtherSize[] = "exists with another size";
inline constexpr char kExistsOtherTime[] = "exists with another modification time";
inline constexpr char kOnTheDevice[] = " on the device";
// This hint speaks of the size alone, and kExistsTimeHint of size and time. The help makes the
// same difference: the time is compared for get, and only where the device gives one.
inline constexpr char kExistsHint[] = " (--skip-existing skips a file of the same size, --overwrite replaces it)";
inline constexpr char kExistsTimeHint[] =
    " (--skip-existing skips a file of the same size and time, --overwrite replaces it)";

// The transfers: what became of a file stopped by Ctrl-C, and a new file's ID.
inline constexpr char kLostNotWritten[] = "not written";
inline constexpr char kLostNotCommitted[] = "the object was not committed";
// The upload itself went through here; what is missing is the object's identity. Telling it as a
// failed upload would lead the user to send the file again and get a second copy.
inline constexpr char kNotShown[] =
    "uploaded, but the folder's listing does not show it under that name: the name the device gave it cannot be told";
inline constexpr char kDeviceNameUntold[] = "uploaded, but the name the device gave it cannot be told: ";  // + kCannotListDevice

// The host's platform, its loading, progress and options.

// The local folders downloads land in.
inline constexpr char kLocalNotAFolder[] = "not a folder (a file, a link or something else is in the way)";
inline constexpr char kCannotOpenFolder[] = "cannot open the folder: ";
inline constexpr char kCannotCreateFolder[] = "cannot create the folder: ";
inline constexpr char kCannotStage[] = "cannot make a private folder for the download in ";
inline constexpr char kCannotMove[] = "cannot move the download into place: ";
inline constexpr char kCannotMode[] = "cannot give the download its mode: ";  // POSIX modes only
// A system error by its number, where the system gives no text for it (Windows).
inline constexpr char kSystemError[] = "error ";

// Loading the library and the simulated platform beside it.
inline constexpr char kCannotLoad[] = "cannot load ";
inline constexpr char kFrom[] = " from ";
inline constexpr char kOr[] = " or ";
inline constexpr char kUnknownReason[] = "unknown reason";
inline constexpr char kLacks[] = " lacks ";
inline constexpr char kNeedsLibrary[] = " (qelmtp needs QelMtpLib 1.1.0 or later)";

// The progress display.
inline constexpr char kListing[] = "listing: ";
inline constexpr char kFoldersListed[] = " folders, ";
inline constexpr char kEntries[] = " entries";
inline constexpr char kPerSecond[] = "/s";
// Stands for the whole rate, its unit included, while no speed can be given. kPerSecond is for a
// rate that has a number before it.
inline constexpr char kNoRate[] = "--/s";
inline constexpr char kLeft[] = " left";

// The version line, before the version the build gives.
inline constexpr char kVersion[] = "qelmtp ";

// The shell's prompt, and its help.
inline constexpr char kPrompt[] = "qelmtp> ";
inline constexpr char kShellHelp[] =
    "commands: devices, ls [OBJECT], tree [OBJECT], get [-r] OBJECT PATH, put [-r] PARENT PATH [NAME],\n"
    "          mkdir PARENT NAME, rename OBJECT NAME, rm OBJECT, cd [PATH], pwd, help, exit;\n"
    "          options --tsv, --json, --depth N, -r, -n, --include P, --exclude P, --skip-existing,\n"
    "          --size-only, --overwrite per line.\n"
    "Quote arguments with ' or \"; @new is the ID the last put or mkdir created; ., .., ./NAME and\n"
    "../NAME are paths from the current folder. Ctrl-C stops a running command; at the prompt it ends\n"
    "the shell.\n";

// --help: the text before the option table, the options' lines in the table's order, the testing
// options' heading and the text after the table.
inline constexpr char kUsageHead[] =
    "usage: qelmtp [OPTIONS] COMMAND [ARGUMENTS]\n"
    "\n"
    "Commands (OBJECT, PARENT: a path such as \"/Internal storage/DCIM\", or an object ID):\n"
    "  devices                          list the attached devices\n"
    "  ls [OBJECT]                      list an object's children (default: the device object; ls / lists\n"
    "                                   the storages, whose names start every path)\n"
    "  tree [OBJECT]                    list an object's children and theirs, level after level\n"
    "  get OBJECT LOCAL-PATH            download an object into a local file, an existing directory (for\n"
    "                                   an object named by its path) or - (standard output)\n"
    "  get -r FOLDER LOCAL-DIR          download a folder and everything under it into LOCAL-DIR/NAME\n"
    "                                   (LOCAL-DIR is made when its parent exists)\n"
    "  put PARENT LOCAL-PATH [NAME]     upload a local file under PARENT, named NAME or as the file\n"
    "  put -r PARENT LOCAL-DIR          upload a directory and everything under it into PARENT\n"
    "  mkdir PARENT NAME                create a folder\n"
    "  rename OBJECT NAME               rename an object\n"
    "  rm OBJECT                        delete an object (a folder only when it is empty)\n"
    "  shell                            read commands from standard input, one per line, all on one\n"
    "                                   open device; @new stands for the last object put or mkdir made;\n"
    "                                   cd PATH and pwd for a current folder\n"
    "\n"
    "A path names objects by their listed names from the device object down; a name that two\n"
    "siblings share is refused with their IDs. id:ID takes an argument as an ID even when it\n"
    "starts with /.\n"
    "\n"
    "Options, before or after the command (-- ends them, for an ID that starts with -):\n";
// The option lines put their descriptions at column 22, with continuation lines indented to match;
// an option too long for that, such as --bandwidth BYTES-PER-S, is followed by two spaces instead.
// N is the table's number, which counts well-formed entries from 1.
inline constexpr char kHelpDevice[] =
    "  --device N|PNP-ID   the device to open: N as `qelmtp devices` numbers them, or a PnP ID\n"
    "                      (default: the first)\n";
// The raw text of each well-formed line is passed through, with a plain LF after it. For ls and
// tree that leaves the escapes of the detail list in place (a TAB in a name stays \t), while
// --json works from the unescaped fields.
inline constexpr char kHelpTsv[] =
    "  --tsv               print the list lines as the library wrote them, TAB-separated\n";
inline constexpr char kHelpJson[] =
    "  --json              one JSON object per line, for scripts (keys below)\n";
// With 1 only the root's children appear, because the root is listed whatever the limit and its
// child folders already reach it. A larger number costs no stack, as the walk goes level by level
// over a list of rows.
inline constexpr char kHelpDepth[] =
    "  --depth N           levels that tree lists at most (default 64)\n";
inline constexpr char kHelpRecursive[] =
    "  -r, --recursive     get and put: a folder and everything under it\n";
inline constexpr char kHelpDryRun[] =
    "  -n, --dry-run       get -r and put -r: list the plan and what it would do (copy, replace, skip,\n"
    "                      leave out, recover), with its counts and bytes; nothing is written\n";
inline constexpr char kHelpInclude[] =
    "  --include PATTERN   get -r and put -r: copy the entries PATTERN matches (repeatable)\n";
// Because an excluded folder is not listed, an --include for something below it has nothing to
// match. To keep one entry of a folder, the folder itself must not be excluded.
inline constexpr char kHelpExclude[] =
    "  --exclude PATTERN   get -r and put -r: leave out the entries PATTERN matches (repeatable); a\n"
    "                      folder excluded is not listed\n";
inline constexpr char kHelpSkipExisting[] =
    "  --skip-existing     get and put: leave a file that exists on the other side with the same size\n"
    "                      (get: and the same modification time, to the second, where the device\n"
    "                      gives one)\n";
inline constexpr char kHelpSizeOnly[] =
    "  --size-only         get --skip-existing: compare the size alone\n";
inline constexpr char kHelpOverwrite[] =
    "  --overwrite         get and put: replace a file that exists (only once the new one is whole)\n";
// A scenario takes the place of the demo device. Folders given as well are attached after it, so
// their devices come in addition to the scenario's.
inline constexpr char kHelpScenario[] =
    "  --scenario FILE     simulated platform: the devices of a scenario file\n";
// Any --folder without --scenario leaves the demo device out. The name is the last part of the
// normalised absolute path: /home/u/phone/ has an empty last part, so its parent path
// /home/u/phone is used and the name is "phone". For the root directory the whole path serves as
// the name.
inline constexpr char kHelpFolder[] =
    "  --folder DIR        simulated platform: a local directory shown as a device (repeatable); its one\n"
    "                      storage is named after the directory (--folder ~/phone: /phone)\n";
inline constexpr char kHelpHelp[] =
    "  -h, --help          this text\n";
// Answered before the library is loaded, so it works without one. When --help is given too, the
// help text is printed instead.
inline constexpr char kHelpVersion[] =
    "  --version           the host's version\n";
inline constexpr char kHelpStreamDelay[] =
    "  --stream-delay US   a pause of US microseconds in every device-stream read and write\n";
inline constexpr char kHelpCallDelay[] =
    "  --call-delay US     a pause of US microseconds in every round trip to the device\n";
// PrepareSource sets the bandwidth and the call delay in one call, with a delay of 0 when
// --call-delay is absent. --call-delay has its own call only when no bandwidth is given.
inline constexpr char kHelpBandwidth[] =
    "  --bandwidth BYTES-PER-S  device-stream bytes take the time of that bandwidth\n";
// The log is off while the devices are set up, then cleared and switched on, so loading a scenario
// does not appear in it. WriteCallLog asks for the size first and drops the closing NUL before
// writing. A failed write turns a successful exit code into an error.
inline constexpr char kHelpCallLog[] =
    "  --call-log FILE     the simulated platform's call log, written to FILE when the command ends\n";
inline constexpr char kHelpCounters[] =
    "  --counters FILE     the cost model's charge (roundTrips, deviceMicroseconds), as JSON in FILE\n"
    "                      when the command ends\n";
inline constexpr char kTestingOptions[] = "\nTesting options (simulated platform only):\n";
// The exit codes and JSON keys described here are what scripts build on, so a change in the code
// has to be made in this text too. It goes to stdout with exit code 0 for --help, and to stderr
// with the usage code when no command is given.
inline constexpr char kUsageTail[] =
    "Patterns (--include, --exclude) are matched against an entry's path below the copied folder\n"
    "(\"Camera/IMG_1.jpg\"): * and ? within one level, ** across levels (**/ also none), [abc] [a-z]\n"
    "[!a] a class, \\ takes the next character as it is; letter case counts. The first pattern that\n"
    "matches decides, an entry that none matches is copied, a pattern ending in / matches folders only.\n"
    "\n"
    "JSON keys: devices {pnp_id, friendly_name, manufacturer, description}; ls, tree {id, is_folder,\n"
    "name, parent_id, persistent_id, content_type, format, size}, tree also path; mkdir, rename, rm\n"
    "{id, name, parent_id} (id null when the listing cannot tell); get, put {dry_run, copied, replaced,\n"
    "skipped, folders, failed, left_out, warnings: [{path, id, reason}], size_mismatch, recovered,\n"
    "bytes, seconds, interrupted} (path below the copied folder, id null for a local entry); a dry\n"
    "run first prints {action, path, id, size} per file (copy, replace, skip, exists, recover). A command that fails ends with {error, hresult}\n"
    "(hresult unsigned, or null), on standard error for get OBJECT -.\n"
    "\n"
    "Without --scenario or --folder the simulated platform shows its built-in demo device, whose one\n"
    "storage is \"Internal storage\". Edits on the demo device and on a scenario's devices\n"
    "last only as long as the process (a shell session keeps them for its lines); a device made with\n"
    "--folder edits that directory on disk.\n"
    "A download is written into a private folder of the run (.qelmtp-tmp-XXXXXXXXXXXX beside the\n"
    "target) and moved into place only when the device sent every byte it announced; it replaces\n"
    "nothing, or with --overwrite a regular file only. A replace on the device keeps the old object\n"
    "(renamed aside to NAME.qelmtp-N.old) until the new one (NAME.qelmtp-N.part) holds NAME; the next\n"
    "put into that folder finishes or undoes one that was stopped.\n"
    "Names the destination cannot hold (empty, . or .., holding / or NUL, too long, a lone surrogate;\n"
    "on Windows also what Windows refuses; toward the device a \\ or /) are left out and named.\n"
    "Transfers draw a progress display when stderr is a terminal; Ctrl-C stops a running transfer.\n"
    "\n"
    "Examples (on the demo device):\n"
    "  qelmtp ls /\n"
    "  qelmtp tree \"/Internal storage\"\n"
    "  qelmtp get \"/Internal storage/DCIM/Camera/IMG_20240512_101530.jpg\" .\n"
    "  qelmtp get -r --skip-existing \"/Internal storage/DCIM\" backup/\n"
    "  qelmtp get -r -n --exclude \"Camera/IMG_202405*\" \"/Internal storage/DCIM\" backup/\n"
    "  qelmtp put -r --exclude \"*.tmp\" \"/Internal storage\" Music/\n"
    "  qelmtp --json mkdir \"/Internal storage\" Trips\n"
    "\n"
    "Exit status: 0 done (every entry copied or skipped, size warnings included), 1 something failed,\n"
    "2 usage error, 3 nothing failed but names the destination cannot hold were left out, 130\n"
    "interrupted by Ctrl-C.\n";

// The options' values.
inline constexpr char kDepthNumber[] = "--depth needs a number from 1 to 100000";
// The number reaches the simulation as a rate in bytes per second, unlike the two delay options,
// which count microseconds and share kNeedsMicroseconds.
inline constexpr char kBandwidthNumber[] = "--bandwidth needs a number of bytes per second";

}  // namespace qelmtp::msg
