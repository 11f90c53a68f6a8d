{ The Delphi unit under Free Pascal: lists, downloads with progress, uploads, aborts from a
  second thread, and the errors, against the simulated platform. Its last line is
  "N passed, N failed"; it exits with 1 when a check failed.
    fpc -Mdelphi -Fu<bindings/delphi> -Fl<lib> -k-rpath=<lib> QelMtpLibTest.dpr }
program QelMtpLibTest;

{$IFDEF FPC}{$MODE DELPHI}{$H+}{$ENDIF}

uses
  {$IFDEF UNIX}cthreads,{$ENDIF} SysUtils, Classes, QelMtpLib, QelMtpSim;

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
    Expect(Names(Q.GetObjects('s1')) = 'DCIM|big.bin', 'a name with a TAB is skipped');

    { Download with progress. }
    Target := Scratch + 'p1.jpg';
    Q.OnProgress := Log.Seen;
    Expect(Q.DownloadFile('p1', UnicodeString(Target)) = PatternSize, 'bytes downloaded');
    Expect(PatternMatches(Target, PatternSize), 'the downloaded bytes');
    Expect((Log.Calls > 0) and (Log.LastDone = PatternSize) and (Log.LastTotal = PatternSize), 'progress fired');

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
    Expect(Q.DownloadFile('p1', UnicodeString(Target)) = PatternSize, 'the next transfer runs');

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
    Expect(Names(Entries) = 'DCIM|big.bin|Trips', 'folder created');
    Q.RenameObject(Entries[2].Id, 'Holidays');
    Expect(Q.GetObjects('s1')[2].Name = 'Holidays', 'renamed');
    Q.RemoveObject(Entries[2].Id);
    Expect(Length(Q.GetObjects('s1')) = 2, 'removed');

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

begin
  Scratch := IncludeTrailingPathDelimiter(GetTempDir(False)) + 'qelmtp-delphi-' + IntToStr(GetProcessID) + PathDelim;
  ForceDirectories(Scratch);
  try
    Run;
    ListingOf100000Entries;
  except
    on E: Exception do
    begin
      Inc(Failed);
      WriteLn('FAIL unexpected ', E.ClassName, ': ', E.Message);
    end;
  end;
  DeleteFile(Scratch + 'p1.jpg');
  DeleteFile(Scratch + 'source.bin');
  DeleteFile(Scratch + 'big.bin');
  RemoveDir(Scratch);
  WriteLn(Passed, ' passed, ', Failed, ' failed');
  if (Failed > 0) or (Passed = 0) then ExitCode := 1;
end.
