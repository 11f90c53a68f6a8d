{ The Delphi units under Free Pascal: lists, downloads with progress, uploads, aborts from a
  second thread, and the errors; the device class; where a download writes and what it never
  touches; listings from several threads; against the simulated platform. Its last line is
  "N passed, N failed"; it exits with 1 when a check failed.
    fpc -Mdelphi -Fu<bindings/delphi> -Fl<lib> -k-rpath=<lib> QelMtpLibTest.dpr }
program QelMtpLibTest;

{$IFDEF FPC}{$MODE DELPHI}{$H+}{$ENDIF}

uses
  {$IFDEF UNIX}cthreads, BaseUnix, Unix,{$ENDIF} SysUtils, Classes, QelMtpLib, QelMtpSim;

const
  PatternSize = 3 * 65536 + 123;
  Scenario =
    '{"devices": [' +
    ' {"pnpId": "test:phone", "friendlyName": "Test Phone", "transferSize": 65536, "objects": [' +
    '  {"id": "s1", "parent": "DEVICE", "kind": "storage", "name": "Internal storage"},' +
    '  {"id": "f1", "parent": "s1", "kind": "folder", "name": "DCIM"},' +
    '  {"id": "p1", "parent": "f1", "originalFileName": "IMG_0001.jpg", "data": {"pattern": 196731}},' +
    '  {"id": "p2", "parent": "f1", "originalFileName": "\u00dcn\u00efc\u00f6d\u00e9 \ud83d\udcf7.txt", "data": {"text": "hi\n"}},' +
    '  {"id": "big", "parent": "s1", "originalFileName": "big.bin", "data": {"pattern": 67108864}},' +
    '  {"id": "h1", "parent": "s1", "originalFileName": "tab\there"}]},' +
    ' {"pnpId": "test:readonly", "access": "readonly",' +
    '  "objects": [{"id": "rs", "parent": "DEVICE", "kind": "storage", "name": "Tablet storage"}]}]}';

  { The names as UTF-16 code units: a surrogate pair for the camera. }
  CameraName: UnicodeString = #$00DC'n'#$00EF'c'#$00F6'd'#$00E9' '#$D83D#$DCF7'.txt';
  NotesName: UnicodeString = 'Notes '#$540D'.txt';

var
  Passed, Failed: Integer;
  Scratch: String;

procedure Expect(Condition: Boolean; const What: String);
begin
  if Condition then
    Inc(Passed)
  else
  begin
    Inc(Failed);
    WriteLn('FAIL ', What);
  end;
end;

type
  TProgressLog = class
    Calls: Integer;
    LastDone, LastTotal: UInt64;
    Watched: String;  { a file whose presence Seen notes }
    LastInPlace: Boolean;
    procedure Seen(Sender: TObject; Done, Total: UInt64);
    procedure ListsMeanwhile(Sender: TObject; Done, Total: UInt64);
  end;

  { Calls Abort on the library from a thread of its own, after a pause. }
  TAborter = class(TThread)
  private
    FLibrary: TQelMtp;
  protected
    procedure Execute; override;
  public
    constructor Create(ALibrary: TQelMtp);
  end;

procedure TProgressLog.Seen(Sender: TObject; Done, Total: UInt64);
begin
  Inc(Calls);
  LastDone := Done;
  LastTotal := Total;
  if Watched <> '' then LastInPlace := FileExists(Watched);
end;

procedure TProgressLog.ListsMeanwhile(Sender: TObject; Done, Total: UInt64);
begin
  (Sender as TQelMtp).GetObjects('s1');
end;

constructor TAborter.Create(ALibrary: TQelMtp);
begin
  FLibrary := ALibrary;
  inherited Create(False);
end;

procedure TAborter.Execute;
begin
  Sleep(300);
  FLibrary.Abort;
end;

type
  { Calls Abort every few milliseconds until stopped: an abort that lands during the operation. }
  TRepeatedAborter = class(TThread)
  private
    FLibrary: TQelMtp;
  protected
    procedure Execute; override;
  public
    constructor Create(ALibrary: TQelMtp);
  end;

constructor TRepeatedAborter.Create(ALibrary: TQelMtp);
begin
  FLibrary := ALibrary;
  inherited Create(False);
end;

procedure TRepeatedAborter.Execute;
begin
  while not Terminated do
  begin
    FLibrary.Abort;
    Sleep(2);
  end;
end;

function PatternMatches(const Path: String; Size: Integer): Boolean;
var
  Stream: TFileStream;
  Bytes: TBytes;
  I: Integer;
begin
  Stream := TFileStream.Create(Path, fmOpenRead);
  try
    Result := Stream.Size = Size;
    if not Result then Exit;
    SetLength(Bytes, Size);
    Stream.ReadBuffer(Bytes[0], Size);
  finally
    Stream.Free;
  end;
  for I := 0 to Size - 1 do
    if Bytes[I] <> Byte((UInt64(I) * $9E3779B1) shr 24) then Exit(False);
end;

function Names(const Entries: TQelMtpEntryArray): UnicodeString;
var
  I: Integer;
begin
  Result := '';
  for I := 0 to High(Entries) do
  begin
    if I > 0 then Result := Result + '|';
    Result := Result + Entries[I].Name;
  end;
end;

procedure WriteBytes(const Path: String; Count: Integer);
var
  Stream: TFileStream;
  Bytes: TBytes;
begin
  SetLength(Bytes, Count);
  FillChar(Bytes[0], Count, $5A);
  Stream := TFileStream.Create(Path, fmCreate);
  try
    Stream.WriteBuffer(Bytes[0], Count);
  finally
    Stream.Free;
  end;
end;

function StatusKiB(const Field: String): Int64;
var
  Lines: TStringList;
  I: Integer;
  Line: String;
begin
  Result := -1;
  Lines := TStringList.Create;
  try
    Lines.LoadFromFile('/proc/self/status');
    for I := 0 to Lines.Count - 1 do
    begin
      Line := Lines[I];
      if Copy(Line, 1, Length(Field) + 1) = Field + ':' then
        Result := StrToInt64(Trim(StringReplace(Copy(Line, Length(Field) + 2, MaxInt), 'kB', '', [])));
    end;
  finally
    Lines.Free;
  end;
end;

{ A listing of 100,000 entries grows the process by well under 150 MB (Linux: reads /proc). }
procedure ListingOf100000Entries;
const
  Count = 100000;
var
  Json: TStringStream;
  Q: TQelMtp;
  Entries: TQelMtpEntryArray;
  I: Integer;
  Before, Grown: Int64;
  Refs: TFileStream;
  Aborter: TRepeatedAborter;
  Raised: Boolean;
  D: TQelMtpDevice;
  Log: TProgressLog;
begin
  if not FileExists('/proc/self/clear_refs') then Exit;
  Json := TStringStream.Create('');
  try
    Json.WriteString('{"devices": [{"pnpId": "big", "objects": [{"id": "s", "parent": "DEVICE", "kind": "storage", "name": "S"}');
    for I := 0 to Count - 1 do
      Json.WriteString(Format(',{"id": "o%d", "parent": "s", "originalFileName": "IMG_%.8d.jpg", "size": %d}', [I, I, 3000000 + I]));
    Json.WriteString(']}]}');
    TQelMtpSim.Reset;
    TQelMtpSim.LoadScenario(UnicodeString(Json.DataString));
  finally
    Json.Free;
  end;
  Q := TQelMtp.Create;
  try
    Q.OpenDevice('big');
    Refs := TFileStream.Create('/proc/self/clear_refs', fmOpenWrite);
    try
      Refs.WriteBuffer(PAnsiChar('5')^, 1);  { the peak resident size starts again here }
    finally
      Refs.Free;
    end;
    Before := StatusKiB('VmRSS');
    Entries := Q.GetObjects('s');
    Grown := (StatusKiB('VmHWM') - Before) * 1024;
    WriteLn('listing ', Length(Entries), ' entries grew the process by ', Grown div 1000000, ' MB');
    Expect((Length(Entries) = Count) and (Entries[Count - 1].Name = 'IMG_00099999.jpg'), 'all 100,000 entries');
    Expect(Grown < 150 * 1000 * 1000, 'growth under 150 MB');

    { An abort from another thread stops a listing; the next one runs. }
    Aborter := TRepeatedAborter.Create(Q);
    Raised := False;
    try
      Q.GetObjects('s');
    except
      on E: EQelMtpAborted do Raised := (E.Context = 'GetObjectDetails:Abort') and (E.HResult = -1);
    end;
    Aborter.Terminate;
    Aborter.WaitFor;
    Aborter.Free;
    Expect(Raised, 'an abort stops a listing with EQelMtpAborted');
    Expect(Length(Q.GetObjects('s')) = Count, 'the next listing runs');

    { A device's listing with its progress: the counters while it runs, and at its end. }
    D := Q.Open('big');
    Log := TProgressLog.Create;
    try
      D.OnListProgress := Log.Seen;
      Expect(Length(D.Children('s')) = Count, 'a listing with progress');
      Expect((Log.Calls >= 1) and (Log.LastDone = Count) and (Log.LastTotal = Count),
        Format('its progress: %d calls, the last %d of %d', [Log.Calls, Log.LastDone, Log.LastTotal]));
    finally
      Log.Free;
      D.Free;
    end;
  finally
    Q.Free;
  end;
  TQelMtpSim.Reset;
end;

procedure Run;
var
  Q: TQelMtp;
  Devices: TQelMtpDeviceInfoArray;
  Entries: TQelMtpEntryArray;
  Log: TProgressLog;
  Aborter: TAborter;
  Target, Source: String;
  Raised: Boolean;
begin
  TQelMtpSim.Reset;
  TQelMtpSim.LoadScenario(Scenario);
  Log := TProgressLog.Create;
  Q := TQelMtp.Create;
  try
    TQelMtpSim.RegisterForProcess;
    Devices := Q.GetDevices;
    Expect((Length(Devices) = 2) and (Devices[0].PnpId = 'test:phone') and (Devices[0].FriendlyName = 'Test Phone'),
      'two devices, the phone first');
    Q.OpenDevice('test:phone');
    Expect(not Q.ReadOnly, 'the phone opens for reading and writing');

    Entries := Q.GetObjects('f1');
    Expect(Names(Entries) = 'IMG_0001.jpg|' + CameraName,
      'children, a name outside the BMP included: ' + String(Names(Entries)));
    Expect((Length(Entries) = 2) and (Entries[0].Size = PatternSize) and not Entries[0].IsFolder and (Entries[0].ParentId = 'f1'),
      'entry fields');
    Expect(Names(Q.GetObjects('s1')) = 'DCIM|big.bin|tab'#9'here', 'a name with a TAB reaches the host whole');

    { Download with progress. }
    Target := Scratch + 'p1.jpg';
    Q.OnProgress := Log.Seen;
    Expect(Q.DownloadFile('p1', UnicodeString(Target)) = PatternSize, 'bytes downloaded');
    Expect(PatternMatches(Target, PatternSize), 'the downloaded bytes');
    Expect((Log.Calls > 0) and (Log.LastDone = PatternSize) and (Log.LastTotal = PatternSize), 'progress fired');

    { The last progress call comes once the transfer has let the lock go: what another thread's
      operation would find then is what the handler finds. }
    Log.Watched := Scratch + 'in-place.jpg';
    Q.DownloadFile('p1', UnicodeString(Log.Watched));
    Expect(Log.LastInPlace, 'the file in place at the last progress call');
    Log.Watched := '';

    { Upload under a name of its own. }
    Source := Scratch + 'source.bin';
    WriteBytes(Source, 5000);
    Expect(Q.UploadFile('f1', NotesName, UnicodeString(Source)) = 5000, 'bytes uploaded');
    Entries := Q.GetObjects('f1');
    Expect((Length(Entries) = 3) and (Entries[2].Name = NotesName) and (Entries[2].Size = 5000),
      'the upload is listed');

    { Abort from a second thread. }
    TQelMtpSim.SetStreamDelay(20000);
    Aborter := TAborter.Create(Q);
    Raised := False;
    try
      Q.DownloadFile('big', UnicodeString(Scratch + 'big.bin'));
    except
      on E: EQelMtpAborted do
        Raised := (E.Context = 'StreamCopy:Abort') and (E.HResult = -1) and (E.Status.BytesTransferred > 0)
          and (E.Status.BytesTransferred < E.Status.ObjectSize);
    end;
    Aborter.WaitFor;
    Aborter.Free;
    Expect(Raised, 'an abort from another thread raises EQelMtpAborted');
    TQelMtpSim.SetStreamDelay(0);
    Expect(Q.DownloadFile('p1', UnicodeString(Target), True) = PatternSize, 'the next transfer runs');

    { An operation from the progress handler is refused, and stops the transfer. }
    TQelMtpSim.SetStreamDelay(20000);
    Q.OnProgress := Log.ListsMeanwhile;
    Raised := False;
    try
      Q.DownloadFile('big', UnicodeString(Scratch + 'big.bin'));
    except
      on E: EQelMtpAborted do Raised := False;
      on E: EQelMtpError do Raised := Pos('only Abort', String(E.Context)) > 0;
    end;
    Expect(Raised, 'an operation from OnProgress is refused');
    Expect(Q.Status.Message = 'StreamCopy:Abort', 'and the transfer was stopped');
    TQelMtpSim.SetStreamDelay(0);
    Q.OnProgress := Log.Seen;

    { Errors carry the HRESULT and the context. }
    Raised := False;
    try
      Q.RemoveObject('f1');
    except
      on E: EQelMtpError do
        Raised := (E.HResult = Int32($80070091)) and (E.Context = E.Status.Message) and (E.Status.Code = QelMtpStatusError);
    end;
    Expect(Raised, 'a folder with children is refused with ERROR_DIR_NOT_EMPTY');
    Raised := False;
    try
      Q.UploadFile('f1', '', UnicodeString(Scratch + 'nosuch.bin'));
    except
      on E: EQelMtpError do Raised := E.HResult = Int32($80070002);
    end;
    Expect(Raised, 'a missing local file');

    Q.CreateFolder('s1', 'Trips');
    Entries := Q.GetObjects('s1');
    Expect(Names(Entries) = 'DCIM|big.bin|tab'#9'here|Trips', 'folder created');
    Q.RenameObject(Entries[3].Id, 'Holidays');
    Expect(Q.GetObjects('s1')[3].Name = 'Holidays', 'renamed');
    Q.RemoveObject(Entries[3].Id);
    Expect(Length(Q.GetObjects('s1')) = 3, 'removed');

    { A device opened for reading only. }
    Q.OpenDevice('test:readonly');
    Expect(Q.ReadOnly, 'read only after a Warning');
    Raised := False;
    try
      Q.CreateFolder('rs', 'New');
    except
      on E: EQelMtpError do Raised := E.HResult = Int32($80070005);
    end;
    Expect(Raised, 'an edit on a read-only device is E_ACCESSDENIED');
  finally
    Q.Free;
    Log.Free;
  end;
  Expect((TQelMtpSim.Counter('objects') = 0) and (TQelMtpSim.Counter('streams') = 0)
    and (TQelMtpSim.Counter('taskmem') = 0) and (TQelMtpSim.Counter('files') = 0), 'every resource given back');
end;

{ ---- the local side: what a download writes, and what it never touches }

const
  SafeScenario =
    '{"devices": [{"pnpId": "safe", "transferSize": 4096, "objects": [' +
    ' {"id": "s", "parent": "DEVICE", "kind": "storage", "name": "S"},' +
    ' {"id": "photo", "parent": "s", "originalFileName": "photo.jpg", "data": {"pattern": 20000}},' +
    ' {"id": "short", "parent": "s", "originalFileName": "short.bin", "size": 100000, "data": {"text": "abc"}},' +
    ' {"id": "more", "parent": "s", "originalFileName": "more.bin", "size": 2, "data": {"text": "hello"}},' +
    ' {"id": "unsized", "parent": "s", "originalFileName": "unsized.bin", "data": {"text": "hi"}, "absent": ["WPD_OBJECT_SIZE"]},' +
    ' {"id": "slow", "parent": "s", "originalFileName": "slow.bin", "data": {"pattern": 400000}}]},' +
    ' {"pnpId": "other", "access": "readonly", "objects": [{"id": "o", "parent": "DEVICE", "kind": "storage", "name": "O"}]}]}';
  UserBytes = 105000;
  PhotoSize = 20000;
  SlowSize = 400000;

function c_mknod(Path: PAnsiChar; Mode: UInt32; Dev: UInt64): Int32; cdecl; external 'c' name 'mknod';

{ The names in a folder, sorted, dot files included. }
function Listed(const Dir: String): String;
var
  D: pDir;
  E: pDirent;
  Names: TStringList;
  Name: String;
begin
  Names := TStringList.Create;
  try
    Names.Sorted := True;
    D := fpOpenDir(PChar(Dir));
    if D = nil then Exit('(no folder)');
    repeat
      E := fpReadDir(D^);
      if E = nil then Break;
      Name := PChar(@E^.d_name[0]);
      if (Name <> '.') and (Name <> '..') then Names.Add(Name);
    until False;
    fpCloseDir(D^);
    Names.Delimiter := '|';
    Names.StrictDelimiter := True;
    Result := Names.DelimitedText;
  finally
    Names.Free;
  end;
end;

{ Removes a tree without following any link. }
procedure RemoveTree(const Path: String);
var
  St: Stat;
  D: pDir;
  E: pDirent;
  Name: String;
begin
  if fpLstat(PChar(Path), @St) <> 0 then Exit;
  if not fpS_ISDIR(St.st_mode) then
  begin
    fpUnlink(PChar(Path));
    Exit;
  end;
  D := fpOpenDir(PChar(Path));
  if D <> nil then
  begin
    repeat
      E := fpReadDir(D^);
      if E = nil then Break;
      Name := PChar(@E^.d_name[0]);
      if (Name <> '.') and (Name <> '..') then RemoveTree(Path + '/' + Name);
    until False;
    fpCloseDir(D^);
  end;
  fpRmdir(PChar(Path));
end;

function KindOf(const Path: String): String;
var
  St: Stat;
begin
  if fpLstat(PChar(Path), @St) <> 0 then Exit('none');
  if fpS_ISREG(St.st_mode) then Result := 'file:' + IntToStr(St.st_size)
  else if fpS_ISLNK(St.st_mode) then Result := 'link'
  else if fpS_ISFIFO(St.st_mode) then Result := 'fifo'
  else if fpS_ISCHR(St.st_mode) then Result := 'chardev'
  else if fpS_ISDIR(St.st_mode) then Result := 'folder'
  else Result := 'other';
end;

function IsUserFile(const Path: String): Boolean;
var
  Stream: TFileStream;
  Bytes: TBytes;
  I: Integer;
begin
  Result := KindOf(Path) = 'file:' + IntToStr(UserBytes);
  if not Result then Exit;
  Stream := TFileStream.Create(Path, fmOpenRead);
  try
    SetLength(Bytes, UserBytes);
    Stream.ReadBuffer(Bytes[0], UserBytes);
  finally
    Stream.Free;
  end;
  for I := 0 to UserBytes - 1 do
    if Bytes[I] <> $5A then Exit(False);
end;

function FreshFolder(const Name: String): String;
begin
  Result := Scratch + Name;
  RemoveTree(Result);
  ForceDirectories(Result);
  Result := Result + '/';
end;

type
  TTargetKind = (tkNone, tkUserFile, tkLink, tkDanglingLink, tkFifo, tkCharDevice, tkFolder);
  TTargetCase = record
    Kind: TTargetKind;
    Overwrite: Boolean;
    Copied: Boolean;  { else refused with EQelMtpAlreadyExists, the target as it was }
  end;

const
  KindNames: array[TTargetKind] of String = ('none', 'file:105000', 'link', 'link', 'fifo', 'chardev', 'folder');
  TargetCases: array[0..11] of TTargetCase = (
    (Kind: tkNone; Overwrite: False; Copied: True),
    (Kind: tkNone; Overwrite: True; Copied: True),
    (Kind: tkUserFile; Overwrite: False; Copied: False),
    (Kind: tkUserFile; Overwrite: True; Copied: True),
    (Kind: tkLink; Overwrite: False; Copied: False),
    (Kind: tkLink; Overwrite: True; Copied: False),
    (Kind: tkDanglingLink; Overwrite: False; Copied: False),
    (Kind: tkDanglingLink; Overwrite: True; Copied: False),
    (Kind: tkFifo; Overwrite: True; Copied: False),
    (Kind: tkCharDevice; Overwrite: True; Copied: False),
    (Kind: tkFolder; Overwrite: False; Copied: False),
    (Kind: tkFolder; Overwrite: True; Copied: False));

procedure MakeTarget(Kind: TTargetKind; const Target, Outside: String);
begin
  case Kind of
    tkNone: ;
    tkUserFile: WriteBytes(Target, UserBytes);
    tkLink: begin WriteBytes(Outside, UserBytes); fpSymlink(PChar(Outside), PChar(Target)); end;
    tkDanglingLink: fpSymlink(PChar(Outside), PChar(Target));
    tkFifo: fpMkfifo(PChar(Target), &600);
    { The numbers of the null device, made in the test's own folder and never opened. }
    tkCharDevice: c_mknod(PChar(Target), S_IFCHR or &600, (1 shl 8) or 3);
    tkFolder: CreateDir(Target);
  end;
end;

{ Every kind of target, with and without Overwrite: copied, or refused before any byte moves. }
procedure DownloadTargets(Device: TQelMtpDevice);
var
  I: Integer;
  C: TTargetCase;
  Dir, Target, Outside, What: String;
  Refused: Boolean;
  Copied: UInt64;
begin
  for I := 0 to High(TargetCases) do
  begin
    C := TargetCases[I];
    What := Format('target %s, overwrite %s: ', [KindNames[C.Kind], BoolToStr(C.Overwrite, True)]);
    Dir := FreshFolder('target' + IntToStr(I));
    Target := Dir + 'photo.jpg';
    Outside := Scratch + 'outside' + IntToStr(I) + '.bin';
    DeleteFile(Outside);
    MakeTarget(C.Kind, Target, Outside);
    QelMtp_ClearStatus;
    Refused := False;
    Copied := 0;
    try
      Copied := Device.Download('photo', UnicodeString(Target), C.Overwrite);
    except
      on E: EQelMtpAlreadyExists do Refused := (E.Status.Code = QelMtpStatusNone) and (QelMtpReadStatus.Code = QelMtpStatusNone);
    end;
    if C.Copied then
      Expect((Copied = PhotoSize) and PatternMatches(Target, PhotoSize), What + 'the device''s bytes')
    else
    begin
      Expect(Refused, What + 'EQelMtpAlreadyExists before the library is called');
      Expect(KindOf(Target) = KindNames[C.Kind], What + 'left as it was: ' + KindOf(Target));
    end;
    Expect(Listed(Dir) = 'photo.jpg', What + 'nothing else in the folder: ' + Listed(Dir));
    if C.Kind = tkUserFile then Expect(C.Copied or IsUserFile(Target), What + 'the user''s bytes kept');
    if C.Kind = tkLink then Expect(IsUserFile(Outside), What + 'the link''s file untouched');
    if C.Kind = tkDanglingLink then Expect(KindOf(Outside) = 'none', What + 'nothing made through the link');
  end;
end;

type
  TMidRunAction = (maNone, maAbort, maCreateTarget, maSwapFolder, maFifoTarget);
  { What the test does from the first progress report on, while the copy runs. }
  TMidRun = class
    Action: TMidRunAction;
    Dir, Target: String;
    Seen: Boolean;
    procedure Progress(Sender: TObject; Done, Total: UInt64);
  end;

procedure TMidRun.Progress(Sender: TObject; Done, Total: UInt64);
begin
  if Seen then Exit;
  Seen := True;
  case Action of
    maNone: ;
    maAbort: (Sender as TQelMtpDevice).Abort;
    maCreateTarget: WriteBytes(Target, UserBytes);
    maFifoTarget: begin DeleteFile(Target); fpMkfifo(PChar(Target), &600); end;
    maSwapFolder:
      begin
        fpRename(PChar(ExcludeTrailingPathDelimiter(Dir)), PChar(ExcludeTrailingPathDelimiter(Dir) + '.moved'));
        ForceDirectories(Scratch + 'elsewhere');
        fpSymlink(PChar(Scratch + 'elsewhere'), PChar(ExcludeTrailingPathDelimiter(Dir)));
      end;
  end;
end;

{ Failures, aborts, short and long data, and a destination that changes during the copy. }
procedure DownloadOutcomes(Device: TQelMtpDevice);
var
  Dir, Target, Long: String;
  Mid: TMidRun;
  Raised: Boolean;
  St: Stat;
  I: Integer;
begin
  Mid := TMidRun.Create;
  try
    Device.OnProgress := Mid.Progress;
    TQelMtpSim.SetStreamDelay(2000);

    { A device failure, then an abort, during the copy over a user's file: the file as it was. }
    Dir := FreshFolder('failed');
    Target := Dir + 'slow.bin';
    WriteBytes(Target, UserBytes);
    TQelMtpSim.AddFault('IPortableDeviceDataStream::Read', 5, '0x8007001F');
    Raised := False;
    try
      Device.Download('slow', UnicodeString(Target), True);
    except
      on E: EQelMtpDeviceGone do Raised := E.Context = 'StreamCopy:IStream:Read';
    end;
    TQelMtpSim.ClearFaults;
    Expect(Raised, 'a failed copy raises EQelMtpDeviceGone');
    Expect(IsUserFile(Target) and (Listed(Dir) = 'slow.bin'), 'a failed copy leaves the user''s file and nothing else: ' + Listed(Dir));

    Mid.Action := maAbort;
    Mid.Seen := False;
    Raised := False;
    try
      Device.Download('slow', UnicodeString(Target), True);
    except
      on E: EQelMtpAborted do Raised := E.Status.BytesTransferred < SlowSize;
    end;
    Expect(Raised, 'an aborted copy raises EQelMtpAborted');
    Expect(IsUserFile(Target) and (Listed(Dir) = 'slow.bin'), 'an aborted copy leaves the user''s file and nothing else: ' + Listed(Dir));

    { A file made at the target during the copy is never replaced. }
    Mid.Action := maCreateTarget;
    Mid.Seen := False;
    Mid.Target := Dir + 'made.bin';
    Raised := False;
    try
      Device.Download('slow', UnicodeString(Mid.Target));
    except
      on E: EQelMtpAlreadyExists do Raised := True;
    end;
    Expect(Raised and Mid.Seen, 'a target made during the copy raises EQelMtpAlreadyExists');
    Expect(IsUserFile(Mid.Target) and (Listed(Dir) = 'made.bin|slow.bin'), 'and keeps the file made: ' + Listed(Dir));

    { A regular file that becomes a FIFO during the copy is not replaced, Overwrite or not. }
    Mid.Action := maFifoTarget;
    Mid.Seen := False;
    Raised := False;
    try
      Device.Download('slow', UnicodeString(Mid.Target), True);
    except
      on E: EQelMtpAlreadyExists do Raised := True;
    end;
    Expect(Raised and Mid.Seen and (KindOf(Mid.Target) = 'fifo') and (Listed(Dir) = 'made.bin|slow.bin'),
      'a target that became a FIFO during the copy is kept: ' + KindOf(Mid.Target));

    { The destination folder swapped for a link during the copy: the link's folder gets nothing. }
    Mid.Action := maSwapFolder;
    Mid.Seen := False;
    Dir := FreshFolder('swapped');
    RemoveTree(Scratch + 'elsewhere');
    Mid.Dir := Dir;
    Expect(Device.Download('slow', UnicodeString(Dir + 'slow.bin')) = SlowSize, 'a copy whose folder was swapped ends');
    Expect(Mid.Seen and (Listed(Scratch + 'elsewhere') = ''), 'the link''s folder receives nothing: ' + Listed(Scratch + 'elsewhere'));
    Expect(PatternMatches(Scratch + 'swapped.moved/slow.bin', SlowSize), 'the file is in the folder named at the start');
    RemoveTree(Scratch + 'swapped.moved');
    TQelMtpSim.SetStreamDelay(0);
    Mid.Action := maNone;

    { Fewer bytes than announced: a failure, nothing kept; more, or no size: kept, with a warning. }
    Dir := FreshFolder('sizes');
    Raised := False;
    try
      Device.Download('short', UnicodeString(Dir + 'short.bin'));
    except
      on E: EQelMtpError do
        Raised := (E.Context = 'DownloadFile: the device sent 3 of the 100000 bytes it announced') and (E.HResult = Int32($80070026));
    end;
    Expect(Raised and (Listed(Dir) = ''), 'a short copy raises and keeps nothing: ' + Listed(Dir));
    Expect((Device.Download('more', UnicodeString(Dir + 'more.bin')) = 5) and (KindOf(Dir + 'more.bin') = 'file:5')
      and (Device.LastWarning = 'the device sent 5 bytes, more than the 2 it announced'),
      'more bytes than announced are kept with a warning: ' + String(Device.LastWarning));
    Expect((Device.Download('unsized', UnicodeString(Dir + 'unsized.bin')) = 2) and (KindOf(Dir + 'unsized.bin') = 'file:2')
      and (Device.LastWarning = 'the device announced no size and sent 2 bytes'),
      'no announced size: kept with a warning: ' + String(Device.LastWarning));
    Device.Download('photo', UnicodeString(Dir + 'photo.jpg'));
    Expect(Device.LastWarning = '', 'a complete copy has no warning');

    { A name of 255 bytes, a user's NAME.part beside it, and the mode the umask gives. }
    Dir := FreshFolder('names');
    Long := '';
    for I := 1 to 251 do Long := Long + 'n';
    Long := Long + '.jpg';
    WriteBytes(Dir + 'photo.jpg.part', UserBytes);
    fpUmask(&027);
    Expect(Device.Download('photo', UnicodeString(Dir + Long)) = PhotoSize, 'a 255-byte name is downloaded');
    Device.Download('photo', UnicodeString(Dir + 'photo.jpg'));
    fpUmask(&022);
    Expect(PatternMatches(Dir + Long, PhotoSize) and IsUserFile(Dir + 'photo.jpg.part')
      and (Listed(Dir) = Long + '|photo.jpg|photo.jpg.part'), 'a user''s .part is untouched: ' + Listed(Dir));
    Expect((fpStat(PChar(Dir + 'photo.jpg'), St) = 0) and (St.st_mode and &777 = &640), 'the mode a new file gets');
  finally
    Device.OnProgress := nil;
    Mid.Free;
  end;
end;

procedure MakeLeftover(const Dir: String; Mode: Integer; const Inside: String);
begin
  fpMkdir(PChar(Dir), Mode);
  fpChmod(PChar(Dir), Mode);
  if Inside <> '' then WriteBytes(Dir + '/' + Inside, 10);
end;

{ The private folders of runs that are gone are removed; a live run's and a user's are not. }
procedure DownloadLeftovers(Device: TQelMtpDevice);
var
  Dir: String;
  Held: cint;
  Raised: Boolean;
begin
  Dir := FreshFolder('leftovers');
  MakeLeftover(Dir + '.qelmtp-tmp-dead00000000', &700, 'd');
  MakeLeftover(Dir + '.qelmtp-tmp-empty0000000', &700, '');
  MakeLeftover(Dir + '.qelmtp-tmp-live00000000', &700, 'd');
  MakeLeftover(Dir + '.qelmtp-tmp-note00000000', &700, 'd');
  WriteBytes(Dir + '.qelmtp-tmp-note00000000/notes.txt', 10);
  MakeLeftover(Dir + '.qelmtp-tmp-open00000000', &755, 'd');
  MakeLeftover(Dir + '.qelmtp-tmp-short', &700, 'd');
  MakeLeftover(Dir + '.qelmtp-tmp-link00000000', &700, '');
  fpSymlink(PChar(Scratch + 'outside-leftover'), PChar(Dir + '.qelmtp-tmp-link00000000/d'));
  Held := fpOpen(PChar(Dir + '.qelmtp-tmp-live00000000'), O_RDONLY);
  fpFlock(Held, 2 {LOCK_EX});
  try
    Device.Download('photo', UnicodeString(Dir + 'photo.jpg'));
  finally
    fpClose(Held);
  end;
  Expect(Listed(Dir) = '.qelmtp-tmp-link00000000|.qelmtp-tmp-live00000000|.qelmtp-tmp-note00000000|.qelmtp-tmp-open00000000|.qelmtp-tmp-short|photo.jpg',
    'dead runs'' folders removed, the others kept: ' + Listed(Dir));
  { A download into a folder named as ours is refused: the next download would take its file for
    a killed run's leftover. }
  Raised := False;
  try
    Device.Download('photo', UnicodeString(Dir + '.qelmtp-tmp-note00000000/d'));
  except
    on E: EQelMtpError do Raised := Pos('named as the binding''s private folders', String(E.Context)) > 0;
  end;
  Expect(Raised, 'a download into a folder named as ours is refused');
  Expect((Listed(Dir + '.qelmtp-tmp-live00000000') = 'd') and (Listed(Dir + '.qelmtp-tmp-note00000000') = 'd|notes.txt')
    and (Listed(Dir + '.qelmtp-tmp-open00000000') = 'd') and (Listed(Dir + '.qelmtp-tmp-link00000000') = 'd'), 'what they hold kept');
end;

{ The device class: open, the edits, progress with the device as Sender, the end of a device. }
procedure DeviceClass;
var
  Q: TQelMtp;
  D, Other: TQelMtpDevice;
  Entries: TQelMtpEntryArray;
  Log: TProgressLog;
  Raised: Boolean;
begin
  TQelMtpSim.Reset;
  TQelMtpSim.LoadScenario(SafeScenario);
  Log := TProgressLog.Create;
  Q := TQelMtp.Create;
  Other := nil;
  D := nil;
  try
    D := Q.Open('safe');
    Expect(D.IsOpen and not D.ReadOnly and (D.PnpId = 'safe'), 'a device opens');
    Expect(Names(D.Children('s')) = 'photo.jpg|short.bin|more.bin|unsized.bin|slow.bin', 'its children');
    D.OnProgress := Log.Seen;
    WriteBytes(Scratch + 'up.bin', 3000);
    Expect(D.Upload('s', UnicodeString(Scratch + 'up.bin'), 'sent.bin') = 3000, 'an upload');
    Expect((Log.Calls > 0) and (Log.LastDone = 3000), 'with progress');
    D.OnProgress := nil;
    D.CreateFolder('s', 'Trips');
    Entries := D.Children('s');
    Expect(Names(Entries) = 'photo.jpg|short.bin|more.bin|unsized.bin|slow.bin|sent.bin|Trips', 'the upload and the folder listed');
    D.Rename(Entries[6].Id, 'Holidays');
    Expect(D.Children('s')[6].Name = 'Holidays', 'renamed');
    D.Remove(Entries[6].Id);
    D.Remove(Entries[5].Id);
    Expect(Length(D.Children('s')) = 5, 'removed');

    DownloadTargets(D);
    DownloadOutcomes(D);
    DownloadLeftovers(D);

    { Another device opened through the library ends this one. }
    Other := Q.Open('other');
    Expect(Other.ReadOnly and Other.IsOpen and not D.IsOpen, 'opening another device ends the first');
    Raised := False;
    try
      D.Children('s');
    except
      on E: EQelMtpError do Raised := Pos('not open', String(E.Context)) > 0;
    end;
    Expect(Raised, 'an ended device refuses');
    FreeAndNil(Other);
    Raised := False;
    try
      Q.GetObjects('o');
    except
      on E: EQelMtpError do Raised := E.Context = 'GetObjectDetails:IPortableDevice:NULL';
    end;
    Expect(Raised, 'freeing a device closes it');
  finally
    Other.Free;
    Q.Free;
    Log.Free;
  end;
  Raised := False;
  try
    D.Children('s');
  except
    on E: EQelMtpError do Raised := Pos('not open', String(E.Context)) > 0;
  end;
  Expect(Raised, 'a device outliving its library refuses');
  D.Free;
  Expect((TQelMtpSim.Counter('objects') = 0) and (TQelMtpSim.Counter('streams') = 0)
    and (TQelMtpSim.Counter('files') = 0), 'the device class gives every resource back');
  DeleteFile(Scratch + 'up.bin');
end;

{ ---- the detail listing: every name and ID whole, and the dates }

const
  DetailScenario =
    '{"devices": [{"pnpId": "details", "objects": [' +
    ' {"id": "s", "parent": "DEVICE", "kind": "storage", "name": "S"},' +
    ' {"id": "a\\b\tc", "parent": "s", "name": "back\\slash\tand\nlf\r.txt", "originalFileName": "back\\slash\tand\nlf\r.txt",' +
    '  "data": {"text": "abc"}, "dateModified": "2024-03-09T14:05:07", "dateCreated": "1850-06-15T12:30:00"},' +
    ' {"id": "lone", "parent": "s", "name": {"utf16": [97, 55296, 98]}, "originalFileName": {"utf16": [97, 55296, 98]},' +
    '  "size": 1, "dateModified": "2023-12-31T23:59:59"},' +
    ' {"id": "plain", "parent": "s", "originalFileName": "plain.txt", "size": 2}]}]}';

function DateText(Has: Boolean; D: TDateTime): String;
var
  Y, Mo, Da, H, Mi, S, Ms: Word;
begin
  if not Has then Exit('none');
  DecodeDate(D, Y, Mo, Da);
  DecodeTime(D, H, Mi, S, Ms);
  Result := Format('%.4d-%.2d-%.2dT%.2d:%.2d:%.2d', [Y, Mo, Da, H, Mi, S]);
end;

procedure DetailListing;
var
  Q: TQelMtp;
  D: TQelMtpDevice;
  Entries: TQelMtpEntryArray;
  Dir: String;
  Trips: Int64;
begin
  TQelMtpSim.Reset;
  TQelMtpSim.LoadScenario(DetailScenario);
  Q := TQelMtp.Create;
  D := Q.Open('details');
  try
    Entries := D.Children('s');
    Expect(Length(Entries) = 3, 'every child listed');
    if Length(Entries) <> 3 then Exit;
    Expect((Entries[0].Id = 'a\b'#9'c') and (Entries[0].Name = 'back\slash'#9'and'#10'lf'#13'.txt'),
      'an ID and a name with a backslash, TAB, LF and CR reach the host whole');
    Expect(Entries[1].Name = 'a'#$D800'b', 'a lone surrogate reaches the host whole');
    Expect((Entries[2].Name = 'plain.txt') and (Entries[2].Size = 2) and (Entries[2].ParentId = 's'), 'the other fields');
    Expect((DateText(Entries[0].HasModified, Entries[0].Modified) = '2024-03-09T14:05:07')
      and (DateText(Entries[0].HasCreated, Entries[0].Created) = '1850-06-15T12:30:00'), 'both dates, one before 1899: '
      + DateText(Entries[0].HasModified, Entries[0].Modified) + ' ' + DateText(Entries[0].HasCreated, Entries[0].Created));
    Expect((DateText(Entries[1].HasModified, Entries[1].Modified) = '2023-12-31T23:59:59') and not Entries[1].HasCreated,
      'a date modified alone');
    Expect(not Entries[2].HasModified and not Entries[2].HasCreated, 'no dates');
    Dir := FreshFolder('details');
    Expect(D.Download(Entries[0].Id, UnicodeString(Dir + 'copy.txt')) = 3, 'the unescaped ID downloads its object');
    { A phone's costs, charged without waiting: the three children's properties in one request. }
    TQelMtpSim.SetDeviceCost(500, 30000000);
    Trips := TQelMtpSim.Counter('roundTrips');
    D.Children('s');
    Trips := TQelMtpSim.Counter('roundTrips') - Trips;
    WriteLn('a listing of 3 children: ', Trips, ' round trips');
    Expect((Trips > 0) and (Trips < 3 * 2), Format('a listing of 3 children costs %d round trips', [Trips]));
  finally
    D.Free;
    Q.Free;
  end;
end;

{ ---- listings from several threads through one TQelMtp }

type
  TLister = class(TThread)
  private
    FDevice: TQelMtpDevice;
    FFolder: Integer;
  protected
    procedure Execute; override;
  public
    Wrong: Integer;
    constructor Create(ADevice: TQelMtpDevice; AFolder: Integer);
  end;

const
  ListerRounds = 150;

constructor TLister.Create(ADevice: TQelMtpDevice; AFolder: Integer);
begin
  FDevice := ADevice;
  FFolder := AFolder;
  inherited Create(False);
end;

procedure TLister.Execute;
var
  I, J: Integer;
  Entries: TQelMtpEntryArray;
  Good: Boolean;
begin
  for I := 1 to ListerRounds do
  try
    Entries := FDevice.Children(UnicodeString('d' + IntToStr(FFolder)));
    Good := Length(Entries) = FFolder + 2;
    for J := 0 to High(Entries) do
      Good := Good and (Entries[J].Name = UnicodeString(Format('d%d-%d', [FFolder, J])));
    if not Good then Inc(Wrong);
  except
    Inc(Wrong);
  end;
end;

procedure ListingsFromThreads;
const
  Threads = 6;
var
  Json: String;
  Q: TQelMtp;
  D: TQelMtpDevice;
  Listers: array[1..Threads] of TLister;
  I, J, Wrong: Integer;
begin
  Json := '{"devices": [{"pnpId": "lists", "objects": [{"id": "s", "parent": "DEVICE", "kind": "storage", "name": "S"}';
  for I := 1 to Threads do
  begin
    Json := Json + Format(',{"id": "d%d", "parent": "s", "kind": "folder", "name": "d%d"}', [I, I]);
    for J := 0 to I + 1 do
      Json := Json + Format(',{"id": "d%d-%d", "parent": "d%d", "originalFileName": "d%d-%d", "size": 1}', [I, J, I, I, J]);
  end;
  TQelMtpSim.Reset;
  TQelMtpSim.LoadScenario(UnicodeString(Json + ']}]}'));
  Q := TQelMtp.Create;
  D := Q.Open('lists');
  try
    for I := 1 to Threads do Listers[I] := TLister.Create(D, I);
    Wrong := 0;
    for I := 1 to Threads do
    begin
      Listers[I].WaitFor;
      Inc(Wrong, Listers[I].Wrong);
      Listers[I].Free;
    end;
    Expect(Wrong = 0, Format('%d threads listing through one library: %d wrong listings of %d', [Threads, Wrong, Threads * ListerRounds]));
  finally
    D.Free;
    Q.Free;
  end;
end;

type
  TSection = procedure;

procedure Section(Proc: TSection; const Name: String);
begin
  try
    Proc;
  except
    on E: Exception do
    begin
      Inc(Failed);
      WriteLn('FAIL ', Name, ': unexpected ', E.ClassName, ': ', E.Message);
    end;
  end;
end;

begin
  Scratch := IncludeTrailingPathDelimiter(GetTempDir(False)) + 'qelmtp-delphi-' + IntToStr(GetProcessID) + PathDelim;
  ForceDirectories(Scratch);
  Section(Run, 'the library class');
  Section(DeviceClass, 'the device class');
  Section(DetailListing, 'the detail listing');
  Section(ListingsFromThreads, 'listings from threads');
  Section(ListingOf100000Entries, 'a listing of 100,000');
  RemoveTree(ExcludeTrailingPathDelimiter(Scratch));
  WriteLn(Passed, ' passed, ', Failed, ' failed');
  if (Failed > 0) or (Passed = 0) then ExitCode := 1;
end.
