{ QelMtpLib for Delphi and Free Pascal (fpc -Mdelphi): the fifteen exports, the library class
  TQelMtp and the device class TQelMtpDevice.

  The exports take and give UTF-16 (PWideChar); stdcall on Windows, cdecl elsewhere. The classes
  follow the calling order (ClearStatus, the operation, GetStatus), raise EQelMtpError (a class
  by HRESULT) with the record's HRESULT and ContextMessage for an Error, read each listing from a
  list file of its own, and run downloads and uploads on a worker thread while the calling thread
  waits and fires OnProgress. A download is written beside its target and moved into place only
  once complete (QelMtpLocal.pas). Abort may be called from any thread. A Free Pascal program on
  Linux names cthreads first in its uses clause. See docs/host-guide.md. }
unit QelMtpLib;

{$IFDEF FPC}{$MODE DELPHI}{$H+}{$ENDIF}

interface

uses
  SysUtils, Classes, SyncObjs{$IFNDEF FPC}, IOUtils{$ENDIF}, QelMtpLocal;

const
{$IFDEF MSWINDOWS}
  QelMtpLibName = 'QelMtpLib.dll';
{$ELSE}
  QelMtpLibName = 'libQelMtpLib.so';
{$ENDIF}
  QelMtpStatusNone = 0;
  QelMtpStatusSuccess = 1;
  QelMtpStatusWarning = 2;  { no device attached, or a device opened for reading only }
  QelMtpStatusError = 3;
  QelMtpMessageCapacity = 1024;
  QelMtpRoot = 'DEVICE';    { the device object, the root of every device's tree }

type
  QelMtpMessage = array[0..QelMtpMessageCapacity - 1] of WideChar;

const
  { The library version that has every export this unit calls (QelMtp_GetObjectDetails, 15). }
  QelMtpVersionNeeded = '1.1.0';

{ The exports, loaded by QelMtpLoad (TQelMtp.Create calls it): nil until then. }
var
{ 1 } QelMtp_Initialize: function: Int32; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF};
{ 2 } QelMtp_Finalize: procedure; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF};
{ 3 } QelMtp_ClearStatus: procedure; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF};
{ 4 } QelMtp_GetStatus: function(out HResult: Int32; out BytesTransferred: UInt64; out ObjectSize: UInt64;
        Message: PWideChar): UInt32; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF};
{ 5 } QelMtp_GetDevices: procedure(DeviceListPath: PWideChar); {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF};
{ 6 } QelMtp_OpenDevice: procedure(PnpDeviceId: PWideChar); {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF};
{ 7 } QelMtp_CloseDevice: procedure; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF};
{ 8 } QelMtp_GetObjects: procedure(ParentObjectId, ObjectListPath: PWideChar); {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF};
{ 9 } QelMtp_UploadFile: procedure(ParentObjectId, NamePath, LocalPath: PWideChar); {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF};
{ 10 } QelMtp_DownloadFile: procedure(ObjectId, LocalPath: PWideChar); {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF};
{ 11 } QelMtp_CreateFolder: procedure(ParentObjectId, FolderName: PWideChar); {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF};
{ 12 } QelMtp_RenameObject: procedure(ObjectId, NewName: PWideChar); {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF};
{ 13 } QelMtp_RemoveObject: procedure(ObjectId: PWideChar); {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF};
{ 14 } QelMtp_Abort: procedure; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF};
{ 15 } QelMtp_GetObjectDetails: procedure(ParentObjectId, DetailListPath: PWideChar); {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF};

type
  { The status record. }
  TQelMtpStatus = record
    Code: UInt32;
    HResult: Int32;
    BytesTransferred: UInt64;
    ObjectSize: UInt64;
    Message: UnicodeString;
  end;

  { An operation that ended with Error: the record's HRESULT and ContextMessage (the step that
    failed). Status is empty (Code 0) when the binding refused by itself: Context is then its
    own text and HResult 0 or the file system's code. The subclasses follow the HRESULT. }
  EQelMtpError = class(Exception)
  private
    FHResult: Int32;
    FContext: UnicodeString;
    FStatus: TQelMtpStatus;
  public
    constructor CreateStatus(const AStatus: TQelMtpStatus);
    constructor CreateContext(const AContext: UnicodeString; AHResult: Int32);
    property HResult: Int32 read FHResult;
    property Context: UnicodeString read FContext;
    property Status: TQelMtpStatus read FStatus;
  end;
  EQelMtpErrorClass = class of EQelMtpError;

  { A transfer stopped by Abort: HRESULT -1, "StreamCopy:Abort". }
  EQelMtpAborted = class(EQelMtpError);
  { No such object, device, local file or folder (0x80070002, 0x80070003, 0x80070490). }
  EQelMtpNotFound = class(EQelMtpError);
  { The device or the file system refused (0x80070005). }
  EQelMtpAccessDenied = class(EQelMtpError);
  { The name is taken (0x80070050): on the device, or a download's local target that was not to
    be replaced. }
  EQelMtpAlreadyExists = class(EQelMtpError);
  { The device went away or stopped working (0x802A0002, 0x8007001F, 0x8007048F). }
  EQelMtpDeviceGone = class(EQelMtpError);

  TQelMtpDeviceInfo = record
    PnpId, FriendlyName, Manufacturer, Description: UnicodeString;
  end;
  TQelMtpDeviceInfoArray = array of TQelMtpDeviceInfo;

  { One object as its parent's listing shows it; Size is 0 when the device gives none. Modified
    and Created are the device's dates (its local time), valid only where HasModified and
    HasCreated say so. }
  TQelMtpEntry = record
    Id: UnicodeString;
    IsFolder: Boolean;
    Name, ParentId, PersistentId, ContentType, Format: UnicodeString;
    Size: UInt64;
    Modified, Created: TDateTime;
    HasModified, HasCreated: Boolean;
  end;
  TQelMtpEntryArray = array of TQelMtpEntry;

  { Done and Total bytes of the running transfer, fired on the thread that started it. }
  TQelMtpProgressEvent = procedure(Sender: TObject; Done, Total: UInt64) of object;

  TQelMtpOperation = (qoGetDevices, qoOpenDevice, qoGetObjects, qoUploadFile, qoDownloadFile, qoCreateFolder,
                      qoRenameObject, qoRemoveObject, qoGetObjectDetails);
  { One operation and its string arguments, in the export's order. }
  TQelMtpCall = record
    Operation: TQelMtpOperation;
    A, B, C: UnicodeString;
  end;

  TQelMtpDevice = class;

  { The library in its calling order. Create calls QelMtp_Initialize on the calling thread (not a
    single-threaded apartment); Destroy closes the device and calls QelMtp_Finalize. Operations
    from other threads initialise COM for themselves, and any number of threads may list through
    one TQelMtp (each listing has a file of its own). One TQelMtp per process. Open gives a
    TQelMtpDevice; the methods below it work on whichever device is open, as the exports do. }
  TQelMtp = class
  private
    FLock: TCriticalSection;
    FWorkDir: UnicodeString;
    FListings: Integer;
    FInitialized: Boolean;
    FReadOnly: Boolean;
    FAbortRequested: Boolean;
    FOnProgress: TQelMtpProgressEvent;
    FPollInterval: Cardinal;
    FWaiting: TThreadID;  { the thread that waits for a running transfer }
    FCurrent: TQelMtpDevice;  { the device object of the open device; nil for OpenDevice's }
    FDevices: TList;  { every TQelMtpDevice made on this library and not yet freed }
    FLastWarning: UnicodeString;
    procedure Enter;
    function Run(const Call: TQelMtpCall; Device: TQelMtpDevice = nil): TQelMtpStatus;
    function ListPath(const Kind: UnicodeString): UnicodeString;
    function Listing(Device: TQelMtpDevice; const ParentId: UnicodeString; Progress: TQelMtpProgressEvent;
      Sender: TObject): TQelMtpEntryArray;
    function Transfer(Device: TQelMtpDevice; const Call: TQelMtpCall; Progress: TQelMtpProgressEvent;
      Sender: TObject; Place: TQelMtpPlacement = nil): TQelMtpStatus;
    function Download(Device: TQelMtpDevice; const ObjectId, LocalPath: UnicodeString; Overwrite: Boolean;
      Progress: TQelMtpProgressEvent; Sender: TObject; out Warning: UnicodeString): UInt64;
  public
    constructor Create;
    destructor Destroy; override;
    function Status: TQelMtpStatus;
    function GetDevices: TQelMtpDeviceInfoArray;
    { Opens a device (closing the one open before) as a TQelMtpDevice of the caller's. }
    function Open(const PnpId: UnicodeString): TQelMtpDevice;
    { Success: open; Warning: open for reading only (ReadOnly). }
    procedure OpenDevice(const PnpId: UnicodeString);
    procedure CloseDevice;
    function GetObjects(const ParentId: UnicodeString = QelMtpRoot): TQelMtpEntryArray;
    { The bytes copied; TQelMtpDevice.Download tells the rules. }
    function DownloadFile(const ObjectId, LocalPath: UnicodeString; Overwrite: Boolean = False): UInt64;
    function UploadFile(const ParentId, NamePath, LocalPath: UnicodeString): UInt64;
    procedure CreateFolder(const ParentId, Name: UnicodeString);
    procedure RenameObject(const ObjectId, NewName: UnicodeString);
    procedure RemoveObject(const ObjectId: UnicodeString);
    { Asks the running transfer to stop: it raises EQelMtpAborted. Any thread; takes no lock. }
    procedure Abort;
    property ReadOnly: Boolean read FReadOnly;
    { The warning of the last DownloadFile, '' when none (see TQelMtpDevice.LastWarning). }
    property LastWarning: UnicodeString read FLastWarning;
    property OnProgress: TQelMtpProgressEvent read FOnProgress write FOnProgress;
    property PollInterval: Cardinal read FPollInterval write FPollInterval;
  end;

  { One open device. Create (or TQelMtp.Open) opens it, closing the library's device open before;
    Free closes it. Once another device is opened through the same library, or the library is
    freed, every operation raises EQelMtpError ("not open"). Free the devices before the library. }
  TQelMtpDevice = class
  private
    FLibrary: TQelMtp;
    FPnpId: UnicodeString;
    FReadOnly: Boolean;
    FOnProgress: TQelMtpProgressEvent;
    FOnListProgress: TQelMtpProgressEvent;
    FLastWarning: UnicodeString;
    function GetIsOpen: Boolean;
    function Lib: TQelMtp;
  public
    constructor Create(ALibrary: TQelMtp; const APnpId: UnicodeString);
    destructor Destroy; override;
    { QelMtp_CloseDevice, when this is still the library's open device. }
    procedure Close;
    { The direct children of an object. }
    function Children(const ParentId: UnicodeString = QelMtpRoot): TQelMtpEntryArray;
    { Copies an object into LocalPath; returns the bytes copied. The bytes go to a temporary file
      beside LocalPath, moved into place only once the copy is complete: a failure or an abort
      leaves LocalPath as it was. An existing LocalPath raises EQelMtpAlreadyExists before any
      byte moves, unless Overwrite is given and it is a regular file (anything else is never
      replaced). Fewer bytes than the device announced raise EQelMtpError and keep nothing; more,
      or a size the device did not announce, are kept and say so in LastWarning. }
    function Download(const ObjectId, LocalPath: UnicodeString; Overwrite: Boolean = False): UInt64;
    { Sends a local file as a new object under ParentId, named Name (default: LocalPath's file
      name); returns the bytes copied. }
    function Upload(const ParentId, LocalPath: UnicodeString; const Name: UnicodeString = ''): UInt64;
    procedure CreateFolder(const ParentId, Name: UnicodeString);
    procedure Rename(const ObjectId, NewName: UnicodeString);
    { Deletes one object; a folder only when it is empty. }
    procedure Remove(const ObjectId: UnicodeString);
    { Asks the running transfer to stop: it raises EQelMtpAborted. Any thread; takes no lock. }
    procedure Abort;
    property PnpId: UnicodeString read FPnpId;
    property IsOpen: Boolean read GetIsOpen;
    { Opened for reading only (the open's Warning). }
    property ReadOnly: Boolean read FReadOnly;
    { The last download's warning ('' when none): more bytes than announced, or no size announced. }
    property LastWarning: UnicodeString read FLastWarning;
    property OnProgress: TQelMtpProgressEvent read FOnProgress write FOnProgress;
    { Fired while Children runs (then on a worker, as a transfer), with the lines written so far
      as Done and the children enumerated so far as Total, and once at the end. }
    property OnListProgress: TQelMtpProgressEvent read FOnListProgress write FOnListProgress;
  end;

const
  QelMtpErrorFileExists = Int32($80070050);

{ The exception for an Error record's HRESULT (the classes above), with this context. }
function QelMtpErrorFor(const Context: UnicodeString; HResult: Int32): EQelMtpError;
{ Loads the library and every export, once per process: Path is the library file, '' for the
  platform's search for QelMtpLibName (on Linux the program's rpath, LD_LIBRARY_PATH, the
  system's folders; on Windows the program's folder first). Raises EQelMtpError when it cannot be
  loaded, or when it lacks an export: an older library, refused with the version needed. Later
  calls do nothing. TQelMtp.Create calls it; a host that calls the exports itself calls it first. }
procedure QelMtpLoad(const Path: UnicodeString = '');
function QelMtpReadStatus: TQelMtpStatus;
{ UTF-8 to UTF-16 and back, without the runtime's string conversions (which need a widestring
  manager on Unix): a malformed byte or a lone surrogate becomes U+FFFD. }
function QelMtpUtf8Decode(const Bytes: TBytes; Start, Count: Integer): UnicodeString;
function QelMtpUtf8Encode(const Text: UnicodeString): RawByteString;
function QelMtpCall(Operation: TQelMtpOperation; const A: UnicodeString; const B: UnicodeString = '';
  const C: UnicodeString = ''): TQelMtpCall;
procedure QelMtpPerform(const Call: TQelMtpCall);

implementation

uses
{$IFDEF FPC}
  dynlibs,
{$ELSE}
  {$IFDEF MSWINDOWS}Windows,{$ENDIF}
{$ENDIF}
  QelMtpListFile;

const
  RPC_E_CHANGED_MODE = Int32($80010106);
  ErrorHandleEof = Int32($80070026);
  AbortResult = -1;

{ ---- errors }

constructor EQelMtpError.CreateStatus(const AStatus: TQelMtpStatus);
begin
  inherited Create(Format('%s (HRESULT 0x%.8X)', [String(AStatus.Message), AStatus.HResult]));
  FHResult := AStatus.HResult;
  FContext := AStatus.Message;
  FStatus := AStatus;
end;

constructor EQelMtpError.CreateContext(const AContext: UnicodeString; AHResult: Int32);
begin
  inherited Create(Format('%s (HRESULT 0x%.8X)', [String(AContext), AHResult]));
  FHResult := AHResult;
  FContext := AContext;
  FillChar(FStatus, SizeOf(FStatus), 0);
end;

function QelMtpReadStatus: TQelMtpStatus;
var
  Message: QelMtpMessage;
begin
  Result.Code := QelMtp_GetStatus(Result.HResult, Result.BytesTransferred, Result.ObjectSize, @Message[0]);
  Result.Message := UnicodeString(PWideChar(@Message[0]));
end;

function QelMtpUtf8Decode(const Bytes: TBytes; Start, Count: Integer): UnicodeString;
var
  I, N, More, Last: Integer;
  C: Cardinal;
begin
  SetLength(Result, Count);
  N := 0;
  I := Start;
  Last := Start + Count;
  while I < Last do
  begin
    C := Bytes[I];
    Inc(I);
    if C < $80 then More := 0
    else if (C >= $C2) and (C < $E0) then begin More := 1; C := C and $1F; end
    else if (C >= $E0) and (C < $F0) then begin More := 2; C := C and $0F; end
    else if (C >= $F0) and (C < $F5) then begin More := 3; C := C and $07; end
    else begin More := -1; C := $FFFD; end;
    while (More > 0) and (I < Last) and ((Bytes[I] and $C0) = $80) do
    begin
      C := (C shl 6) or (Bytes[I] and $3F);
      Inc(I);
      Dec(More);
    end;
    if (More > 0) or ((C >= $D800) and (C <= $DFFF)) or (C > $10FFFF) then C := $FFFD;
    if C >= $10000 then
    begin
      Inc(N);
      Result[N] := WideChar($D800 + ((C - $10000) shr 10));
      C := $DC00 + ((C - $10000) and $3FF);
    end;
    Inc(N);
    Result[N] := WideChar(C);
  end;
  SetLength(Result, N);
end;

function QelMtpUtf8Encode(const Text: UnicodeString): RawByteString;
var
  I, N: Integer;
  C: Cardinal;
begin
  SetLength(Result, 4 * Length(Text));
  N := 0;
  I := 1;
  while I <= Length(Text) do
  begin
    C := Ord(Text[I]);
    Inc(I);
    if (C >= $D800) and (C <= $DBFF) and (I <= Length(Text)) and (Ord(Text[I]) >= $DC00) and (Ord(Text[I]) <= $DFFF) then
    begin
      C := $10000 + ((C - $D800) shl 10) + (Ord(Text[I]) - $DC00);
      Inc(I);
    end
    else if (C >= $D800) and (C <= $DFFF) then
      C := $FFFD;
    if C < $80 then
    begin
      Inc(N); Result[N] := AnsiChar(C);
    end
    else if C < $800 then
    begin
      Inc(N); Result[N] := AnsiChar($C0 or (C shr 6));
      Inc(N); Result[N] := AnsiChar($80 or (C and $3F));
    end
    else if C < $10000 then
    begin
      Inc(N); Result[N] := AnsiChar($E0 or (C shr 12));
      Inc(N); Result[N] := AnsiChar($80 or ((C shr 6) and $3F));
      Inc(N); Result[N] := AnsiChar($80 or (C and $3F));
    end
    else
    begin
      Inc(N); Result[N] := AnsiChar($F0 or (C shr 18));
      Inc(N); Result[N] := AnsiChar($80 or ((C shr 12) and $3F));
      Inc(N); Result[N] := AnsiChar($80 or ((C shr 6) and $3F));
      Inc(N); Result[N] := AnsiChar($80 or (C and $3F));
    end;
  end;
  SetLength(Result, N);
end;

function QelMtpCall(Operation: TQelMtpOperation; const A, B, C: UnicodeString): TQelMtpCall;
begin
  Result.Operation := Operation;
  Result.A := A;
  Result.B := B;
  Result.C := C;
end;

procedure QelMtpPerform(const Call: TQelMtpCall);
begin
  case Call.Operation of
    qoGetDevices: QelMtp_GetDevices(PWideChar(Call.A));
    qoOpenDevice: QelMtp_OpenDevice(PWideChar(Call.A));
    qoGetObjects: QelMtp_GetObjects(PWideChar(Call.A), PWideChar(Call.B));
    qoUploadFile: QelMtp_UploadFile(PWideChar(Call.A), PWideChar(Call.B), PWideChar(Call.C));
    qoDownloadFile: QelMtp_DownloadFile(PWideChar(Call.A), PWideChar(Call.B));
    qoCreateFolder: QelMtp_CreateFolder(PWideChar(Call.A), PWideChar(Call.B));
    qoRenameObject: QelMtp_RenameObject(PWideChar(Call.A), PWideChar(Call.B));
    qoRemoveObject: QelMtp_RemoveObject(PWideChar(Call.A));
    qoGetObjectDetails: QelMtp_GetObjectDetails(PWideChar(Call.A), PWideChar(Call.B));
  end;
end;

function ClassFor(HResult: Int32): EQelMtpErrorClass;
begin
  case UInt32(HResult) of
    $FFFFFFFF: Result := EQelMtpAborted;
    $80070002, $80070003, $80070490: Result := EQelMtpNotFound;
    $80070005: Result := EQelMtpAccessDenied;
    $80070050: Result := EQelMtpAlreadyExists;
    $802A0002, $8007001F, $8007048F: Result := EQelMtpDeviceGone;
  else
    Result := EQelMtpError;
  end;
end;

function QelMtpErrorFor(const Context: UnicodeString; HResult: Int32): EQelMtpError;
begin
  Result := ClassFor(HResult).CreateContext(Context, HResult);
end;

{ ---- loading }

const
  ExportNames: array[1..15] of AnsiString = ('QelMtp_Initialize', 'QelMtp_Finalize', 'QelMtp_ClearStatus',
    'QelMtp_GetStatus', 'QelMtp_GetDevices', 'QelMtp_OpenDevice', 'QelMtp_CloseDevice', 'QelMtp_GetObjects',
    'QelMtp_UploadFile', 'QelMtp_DownloadFile', 'QelMtp_CreateFolder', 'QelMtp_RenameObject', 'QelMtp_RemoveObject',
    'QelMtp_Abort', 'QelMtp_GetObjectDetails');

var
  LoadLock: TCriticalSection;
  Loaded: Boolean;

{$IFDEF FPC}
function OpenLibrary(const Name: UnicodeString; out Reason: UnicodeString): Pointer;
begin
  Result := Pointer(LoadLibrary({$IFDEF MSWINDOWS}Name{$ELSE}QelMtpUtf8Encode(Name){$ENDIF}));
  if Result = nil then Reason := UnicodeString(GetLoadErrorStr);
end;

function Symbol(Lib: Pointer; const Name: AnsiString): Pointer;
begin
  Result := GetProcedureAddress(TLibHandle(Lib), Name);
end;
{$ELSE}
function OpenLibrary(const Name: UnicodeString; out Reason: UnicodeString): Pointer;
begin
  Result := Pointer(LoadLibrary(PChar(Name)));
  if Result = nil then Reason := SysErrorMessage(GetLastError);
end;

function Symbol(Lib: Pointer; const Name: AnsiString): Pointer;
begin
  Result := GetProcAddress(HMODULE(Lib), PChar(String(Name)));
end;
{$ENDIF}

procedure QelMtpLoad(const Path: UnicodeString);
var
  Name, Reason: UnicodeString;
  Lib: Pointer;
  Found: array[1..15] of Pointer;
  I: Integer;
begin
  LoadLock.Acquire;
  try
    if Loaded then Exit;
    Name := Path;
    if Name = '' then Name := QelMtpLibName;
    Lib := OpenLibrary(Name, Reason);
    if Lib = nil then raise EQelMtpError.CreateContext('cannot load ' + Name + ': ' + Reason, 0);
    for I := 1 to High(ExportNames) do
    begin
      Found[I] := Symbol(Lib, ExportNames[I]);
      if Found[I] = nil then
        raise EQelMtpError.CreateContext(Name + ' has no ' + UnicodeString(ExportNames[I]) + ': it is older than this binding,'
          + ' which needs QelMtpLib ' + QelMtpVersionNeeded + ' or later', 0);
    end;
    { The library stays loaded for the process's life: a thread may still be inside it. }
    @QelMtp_Initialize := Found[1];
    @QelMtp_Finalize := Found[2];
    @QelMtp_ClearStatus := Found[3];
    @QelMtp_GetStatus := Found[4];
    @QelMtp_GetDevices := Found[5];
    @QelMtp_OpenDevice := Found[6];
    @QelMtp_CloseDevice := Found[7];
    @QelMtp_GetObjects := Found[8];
    @QelMtp_UploadFile := Found[9];
    @QelMtp_DownloadFile := Found[10];
    @QelMtp_CreateFolder := Found[11];
    @QelMtp_RenameObject := Found[12];
    @QelMtp_RemoveObject := Found[13];
    @QelMtp_Abort := Found[14];
    @QelMtp_GetObjectDetails := Found[15];
    Loaded := True;
  finally
    LoadLock.Release;
  end;
end;

procedure Check(const St: TQelMtpStatus);
begin
  if St.Code = QelMtpStatusError then raise ClassFor(St.HResult).CreateStatus(St);
end;

{ COM for the calling thread for one operation. }
procedure ComEnter;
var
  Hr: Int32;
begin
  Hr := QelMtp_Initialize;
  if Hr = RPC_E_CHANGED_MODE then
    raise EQelMtpError.CreateContext('Initialize: this thread is a single-threaded apartment; use another thread', Hr);
  if Hr < 0 then raise EQelMtpError.CreateContext('Initialize', Hr);
end;

{ ---- the worker of a transfer: COM of its own, ClearStatus, the operation, GetStatus }

type
  TTransferThread = class(TThread)
  private
    FOwner: TQelMtp;
    FCall: TQelMtpCall;
    FDone: TEvent;
  protected
    procedure Execute; override;
  public
    Outcome: TQelMtpStatus;
    Failure: UnicodeString;
    FailureHResult: Int32;
    constructor Create(AOwner: TQelMtp; const ACall: TQelMtpCall; ADone: TEvent);
  end;

constructor TTransferThread.Create(AOwner: TQelMtp; const ACall: TQelMtpCall; ADone: TEvent);
begin
  FOwner := AOwner;
  FCall := ACall;
  FDone := ADone;
  inherited Create(False);
end;

procedure TTransferThread.Execute;
var
  Hr: Int32;
begin
  try
    Hr := QelMtp_Initialize;
    if Hr < 0 then
    begin
      Failure := 'Initialize';
      FailureHResult := Hr;
      Exit;
    end;
    try
      QelMtp_ClearStatus;
      if FOwner.FAbortRequested then QelMtp_Abort;  { an Abort before the clear still counts }
      QelMtpPerform(FCall);
      Outcome := QelMtpReadStatus;
    finally
      QelMtp_Finalize;
    end;
  finally
    FDone.SetEvent;
  end;
end;

{ ---- TQelMtp }

constructor TQelMtp.Create;
var
  Id: TGUID;
begin
  inherited Create;
  FLock := TCriticalSection.Create;
  FDevices := TList.Create;
  FPollInterval := 100;
  QelMtpLoad;
  ComEnter;
  FInitialized := True;
  { The list files' folder, one per object, for this user only. }
  CreateGUID(Id);
{$IFDEF FPC}
  FWorkDir := UnicodeString(IncludeTrailingPathDelimiter(GetTempDir(False)) + 'qelmtp-' + Copy(GUIDToString(Id), 2, 36));
{$ELSE}
  FWorkDir := IncludeTrailingPathDelimiter(TPath.GetTempPath) + 'qelmtp-' + Copy(GUIDToString(Id), 2, 36);
{$ENDIF}
  if not QelMtpMakePrivateFolder(FWorkDir) then
    raise EQelMtpError.CreateContext('cannot make the list files'' folder "' + FWorkDir + '"', 0);
end;

destructor TQelMtp.Destroy;
var
  I: Integer;
begin
  if FInitialized then
  begin
    FLock.Acquire;
    try
      QelMtp_CloseDevice;
      FCurrent := nil;
      for I := 0 to FDevices.Count - 1 do TQelMtpDevice(FDevices[I]).FLibrary := nil;
    finally
      FLock.Release;
    end;
  end;
  if FInitialized then QelMtp_Finalize;
  if FWorkDir <> '' then RemoveDir(String(FWorkDir));
  FDevices.Free;
  FLock.Free;
  inherited Destroy;
end;

function TQelMtp.Status: TQelMtpStatus;
begin
  Result := QelMtpReadStatus;
end;

{ A name no other listing uses, whatever the thread. }
function TQelMtp.ListPath(const Kind: UnicodeString): UnicodeString;
begin
  Result := FWorkDir + UnicodeString(PathDelim) + Kind + '-' + UnicodeString(IntToStr({$IFDEF FPC}InterLockedIncrement{$ELSE}AtomicIncrement{$ENDIF}(FListings))) + '.txt';
end;

{ The lock, refused on the thread that waits for a transfer: an OnProgress handler that started
  an operation would run it inside the transfer (the critical section is reentrant). }
procedure TQelMtp.Enter;
begin
  if (FWaiting <> TThreadID(0)) and (FWaiting = TThread.CurrentThread.ThreadID) then
    raise EQelMtpError.CreateContext('an operation cannot start while this thread''s transfer runs (only Abort may be called meanwhile)', 0);
  FLock.Acquire;
end;

{ Under the lock: a device object's operation runs only while that device is the open one. }
procedure CheckOpen(Q: TQelMtp; Device: TQelMtpDevice);
begin
  if (Device <> nil) and (Q.FCurrent <> Device) then
    raise EQelMtpError.CreateContext('Device ' + Device.FPnpId + ': not open (closed, or another device was opened since)', 0);
end;

function TQelMtp.Run(const Call: TQelMtpCall; Device: TQelMtpDevice): TQelMtpStatus;
begin
  Enter;
  try
    if Call.Operation = qoOpenDevice then FCurrent := nil  { an open first empties the one open device }
    else CheckOpen(Self, Device);
    ComEnter;
    try
      QelMtp_ClearStatus;
      QelMtpPerform(Call);
      Result := QelMtpReadStatus;
    finally
      QelMtp_Finalize;
    end;
    if (Call.Operation = qoOpenDevice) and (Result.Code <> QelMtpStatusError) then FCurrent := Device;
  finally
    FLock.Release;
  end;
  Check(Result);
end;

function TQelMtp.GetDevices: TQelMtpDeviceInfoArray;
var
  Path: UnicodeString;
begin
  Result := nil;
  Path := ListPath('devices');
  try
    { Warning: no device attached, and no file was written. }
    if Run(QelMtpCall(qoGetDevices, Path)).Code <> QelMtpStatusWarning then Result := QelMtpReadDevices(Path);
  finally
    DeleteFile(String(Path));
  end;
end;

function TQelMtp.Open(const PnpId: UnicodeString): TQelMtpDevice;
begin
  Result := TQelMtpDevice.Create(Self, PnpId);
end;

procedure TQelMtp.OpenDevice(const PnpId: UnicodeString);
begin
  FReadOnly := False;
  FReadOnly := Run(QelMtpCall(qoOpenDevice, PnpId)).Code = QelMtpStatusWarning;
end;

procedure TQelMtp.CloseDevice;
begin
  Enter;
  try
    QelMtp_CloseDevice;
    FCurrent := nil;
  finally
    FLock.Release;
  end;
end;

{ With a progress handler the listing runs on a worker, as a transfer does, so that the handler
  sees the counters while it runs. }
function TQelMtp.Listing(Device: TQelMtpDevice; const ParentId: UnicodeString; Progress: TQelMtpProgressEvent;
  Sender: TObject): TQelMtpEntryArray;
var
  Path: UnicodeString;
begin
  Result := nil;
  Path := ListPath('objects');
  try
    if Assigned(Progress) then Transfer(Device, QelMtpCall(qoGetObjectDetails, ParentId, Path), Progress, Sender)
    else Run(QelMtpCall(qoGetObjectDetails, ParentId, Path), Device);
    Result := QelMtpReadDetails(Path);
  finally
    DeleteFile(String(Path));
  end;
end;

function TQelMtp.GetObjects(const ParentId: UnicodeString): TQelMtpEntryArray;
begin
  Result := Listing(nil, ParentId, nil, Self);
end;

{ A download's end on the host side: a copy is complete only when its bytes are. }
procedure Settle(Place: TQelMtpPlacement; const St: TQelMtpStatus);
begin
  if (St.ObjectSize > 0) and (St.BytesTransferred < St.ObjectSize) then
    raise EQelMtpError.CreateContext(UnicodeString(Format('DownloadFile: the device sent %u of the %u bytes it announced',
      [St.BytesTransferred, St.ObjectSize])), ErrorHandleEof);
  Place.Commit;
end;

{ A download's Place is settled under the lock once the call has returned (moved into place
  unless the call or a progress handler failed, then discarded; what it raises comes after the
  last progress call), so that an operation another thread starts next finds the file in place
  or gone. }
function TQelMtp.Transfer(Device: TQelMtpDevice; const Call: TQelMtpCall; Progress: TQelMtpProgressEvent;
  Sender: TObject; Place: TQelMtpPlacement): TQelMtpStatus;
var
  Done: TEvent;
  Worker: TTransferThread;
  Now: TQelMtpStatus;
  Failure, Ended: TObject;
begin
  Failure := nil;
  Ended := nil;
  Enter;
  try
    CheckOpen(Self, Device);
    FWaiting := TThread.CurrentThread.ThreadID;
    Done := TEvent.Create(nil, True, False, '');
    try
      FAbortRequested := False;
      Worker := TTransferThread.Create(Self, Call, Done);
      try
        while Done.WaitFor(FPollInterval) <> wrSignaled do
          if Assigned(Progress) and (Failure = nil) then
          begin
            Now := QelMtpReadStatus;
            try
              Progress(Sender, Now.BytesTransferred, Now.ObjectSize);
            except
              Failure := TObject(AcquireExceptionObject);  { stop the copy, then raise it }
              Abort;
            end;
          end;
        Worker.WaitFor;
        Result := Worker.Outcome;
        if Worker.Failure <> '' then
          Failure := EQelMtpError.CreateContext(Worker.Failure, Worker.FailureHResult);
      finally
        Worker.Free;
      end;
    finally
      Done.Free;
    end;
    if Place <> nil then
      try
        try
          if (Failure = nil) and (Result.Code <> QelMtpStatusError) then Settle(Place, Result);
        finally
          Place.Discard;
        end;
      except
        Ended := TObject(AcquireExceptionObject);
      end;
  finally
    FWaiting := TThreadID(0);
    FLock.Release;
  end;
  if Failure <> nil then raise Failure;
  Check(Result);
  try
    if Assigned(Progress) then Progress(Sender, Result.BytesTransferred, Result.ObjectSize);
  except
    Ended.Free;  { the handler's exception is the one raised }
    raise;
  end;
  if Ended <> nil then raise Ended;
end;

function TQelMtp.Download(Device: TQelMtpDevice; const ObjectId, LocalPath: UnicodeString; Overwrite: Boolean;
  Progress: TQelMtpProgressEvent; Sender: TObject; out Warning: UnicodeString): UInt64;
var
  Place: TQelMtpPlacement;
  St: TQelMtpStatus;
begin
  Warning := '';
  Place := TQelMtpPlacement.Create(LocalPath, Overwrite);
  try
    St := Transfer(Device, QelMtpCall(qoDownloadFile, ObjectId, Place.TempPath), Progress, Sender, Place);
    if St.BytesTransferred > St.ObjectSize then
      if St.ObjectSize = 0 then
        Warning := UnicodeString(Format('the device announced no size and sent %u bytes', [St.BytesTransferred]))
      else
        Warning := UnicodeString(Format('the device sent %u bytes, more than the %u it announced',
          [St.BytesTransferred, St.ObjectSize]));
    Result := St.BytesTransferred;
  finally
    Place.Free;
  end;
end;

function TQelMtp.DownloadFile(const ObjectId, LocalPath: UnicodeString; Overwrite: Boolean): UInt64;
begin
  FLastWarning := '';
  Result := Download(nil, ObjectId, LocalPath, Overwrite, FOnProgress, Self, FLastWarning);
end;

function UploadName(const NamePath, LocalPath: UnicodeString): UnicodeString;
begin
  Result := NamePath;
  if Result = '' then Result := LocalPath;
end;

function TQelMtp.UploadFile(const ParentId, NamePath, LocalPath: UnicodeString): UInt64;
begin
  Result := Transfer(nil, QelMtpCall(qoUploadFile, ParentId, UploadName(NamePath, LocalPath), LocalPath),
    FOnProgress, Self).BytesTransferred;
end;

procedure TQelMtp.CreateFolder(const ParentId, Name: UnicodeString);
begin
  Run(QelMtpCall(qoCreateFolder, ParentId, Name));
end;

procedure TQelMtp.RenameObject(const ObjectId, NewName: UnicodeString);
begin
  Run(QelMtpCall(qoRenameObject, ObjectId, NewName));
end;

procedure TQelMtp.RemoveObject(const ObjectId: UnicodeString);
begin
  Run(QelMtpCall(qoRemoveObject, ObjectId));
end;

procedure TQelMtp.Abort;
begin
  FAbortRequested := True;
  QelMtp_Abort;
end;

{ ---- TQelMtpDevice }

constructor TQelMtpDevice.Create(ALibrary: TQelMtp; const APnpId: UnicodeString);
begin
  inherited Create;
  FPnpId := APnpId;
  ALibrary.FLock.Acquire;
  try
    ALibrary.FDevices.Add(Self);
    FLibrary := ALibrary;
  finally
    ALibrary.FLock.Release;
  end;
  FReadOnly := FLibrary.Run(QelMtpCall(qoOpenDevice, APnpId), Self).Code = QelMtpStatusWarning;
end;

destructor TQelMtpDevice.Destroy;
begin
  if FLibrary <> nil then
  begin
    Close;
    FLibrary.FLock.Acquire;
    try
      FLibrary.FDevices.Remove(Self);
    finally
      FLibrary.FLock.Release;
    end;
  end;
  inherited Destroy;
end;

function TQelMtpDevice.Lib: TQelMtp;
begin
  if FLibrary = nil then
    raise EQelMtpError.CreateContext('Device ' + FPnpId + ': not open (its library was freed)', 0);
  Result := FLibrary;
end;

function TQelMtpDevice.GetIsOpen: Boolean;
begin
  Result := (FLibrary <> nil) and (FLibrary.FCurrent = Self);
end;

procedure TQelMtpDevice.Close;
begin
  if FLibrary = nil then Exit;
  FLibrary.Enter;
  try
    if FLibrary.FCurrent = Self then
    begin
      QelMtp_CloseDevice;
      FLibrary.FCurrent := nil;
    end;
  finally
    FLibrary.FLock.Release;
  end;
end;

function TQelMtpDevice.Children(const ParentId: UnicodeString): TQelMtpEntryArray;
begin
  Result := Lib.Listing(Self, ParentId, FOnListProgress, Self);
end;

function TQelMtpDevice.Download(const ObjectId, LocalPath: UnicodeString; Overwrite: Boolean): UInt64;
begin
  FLastWarning := '';
  Result := Lib.Download(Self, ObjectId, LocalPath, Overwrite, FOnProgress, Self, FLastWarning);
end;

function TQelMtpDevice.Upload(const ParentId, LocalPath, Name: UnicodeString): UInt64;
begin
  Result := Lib.Transfer(Self, QelMtpCall(qoUploadFile, ParentId, UploadName(Name, LocalPath), LocalPath),
    FOnProgress, Self).BytesTransferred;
end;

procedure TQelMtpDevice.CreateFolder(const ParentId, Name: UnicodeString);
begin
  Lib.Run(QelMtpCall(qoCreateFolder, ParentId, Name), Self);
end;

procedure TQelMtpDevice.Rename(const ObjectId, NewName: UnicodeString);
begin
  Lib.Run(QelMtpCall(qoRenameObject, ObjectId, NewName), Self);
end;

procedure TQelMtpDevice.Remove(const ObjectId: UnicodeString);
begin
  Lib.Run(QelMtpCall(qoRemoveObject, ObjectId), Self);
end;

procedure TQelMtpDevice.Abort;
begin
  Lib.Abort;
end;

initialization
  LoadLock := TCriticalSection.Create;

finalization
  LoadLock.Free;

end.
