{ A small QelMtpLib host in Delphi / Free Pascal, on the device class of bindings/delphi.

    qelmtp_host [--scenario FILE] [--device PNP-ID] list [OBJECT-ID]
    qelmtp_host [--scenario FILE] [--device PNP-ID] get [--overwrite] OBJECT-ID LOCAL-PATH
    qelmtp_host [--scenario FILE] [--device PNP-ID] put PARENT-ID LOCAL-PATH

  On the simulated platform the host shows the built-in demo device unless --scenario loads your
  own. A download never replaces an existing LOCAL-PATH unless --overwrite is given (and then only
  a regular file); Ctrl-C during a transfer stops it and leaves LOCAL-PATH as it was.
  Build: fpc -Mdelphi -Fu<P>/bindings/delphi -FU. -Fl<P>/lib -k-rpath=<P>/lib qelmtp_host.dpr }
program qelmtp_host;

{$IFDEF FPC}{$MODE DELPHI}{$H+}{$ENDIF}
{$APPTYPE CONSOLE}

uses
  {$IFDEF UNIX}cthreads, BaseUnix,{$ENDIF}{$IFDEF MSWINDOWS}Windows,{$ENDIF} SysUtils, QelMtpLib, QelMtpSim;

type
  TConsole = class
    procedure Progress(Sender: TObject; Done, Total: UInt64);
  end;

const
  Kinds: array[Boolean] of String = ('FILE', 'FOLDER');

var
  Interrupted: Boolean;

procedure TConsole.Progress(Sender: TObject; Done, Total: UInt64);
begin
  Write(ErrOutput, #13, Done, ' of ', Total, ' bytes');
end;

{ Ctrl-C asks the running transfer to stop; the binding then removes its temporary file. Only
  QelMtp_Abort is called here: it is safe from a signal handler and from any thread. }
{$IFDEF UNIX}
procedure OnInterrupt(Signal: cint); cdecl;
begin
  Interrupted := True;
  QelMtp_Abort;
end;
{$ENDIF}
{$IFDEF MSWINDOWS}
function OnInterrupt(CtrlType: DWORD): BOOL; stdcall;
begin
  Interrupted := True;
  QelMtp_Abort;
  Result := True;
end;
{$ENDIF}

{ A device's text for the terminal: control characters as escapes. }
function Shown(const Text: UnicodeString): RawByteString;
var
  I: Integer;
  Safe: UnicodeString;
begin
  Safe := '';
  for I := 1 to Length(Text) do
    if Ord(Text[I]) < 32 then Safe := Safe + UnicodeString(Format('\x%.2x', [Ord(Text[I])]))
    else Safe := Safe + Text[I];
  Result := QelMtpUtf8Encode(Safe);
end;

function DateShown(Has: Boolean; Date: TDateTime): String;
begin
  if Has then Result := FormatDateTime('yyyy-mm-dd hh:nn', Date) else Result := '-               ';
end;

procedure Usage;
begin
  WriteLn(ErrOutput, 'usage: qelmtp_host [--scenario FILE] [--device PNP-ID] list [OBJECT-ID] | get [--overwrite] OBJECT-ID LOCAL-PATH | put PARENT-ID LOCAL-PATH');
  Halt(2);
end;

var
  Args: array of String;
  Scenario, PnpId, Command: String;
  Overwrite: Boolean;
  I: Integer;
  Q: TQelMtp;
  Device: TQelMtpDevice;
  Devices: TQelMtpDeviceInfoArray;
  Entries: TQelMtpEntryArray;
  Entry: TQelMtpEntry;
  Size: String;
  Console: TConsole;
  Done: UInt64;
begin
  Scenario := '';
  PnpId := '';
  Overwrite := False;
  Args := nil;
  I := 1;
  while I <= ParamCount do
  begin
    if (ParamStr(I) = '--scenario') and (I < ParamCount) then begin Scenario := ParamStr(I + 1); Inc(I); end
    else if (ParamStr(I) = '--device') and (I < ParamCount) then begin PnpId := ParamStr(I + 1); Inc(I); end
    else if ParamStr(I) = '--overwrite' then Overwrite := True
    else begin SetLength(Args, Length(Args) + 1); Args[High(Args)] := ParamStr(I); end;
    Inc(I);
  end;
  if Length(Args) = 0 then Usage;
  Command := Args[0];
  if not (((Command = 'list') and (Length(Args) <= 2)) or ((Command = 'get') and (Length(Args) = 3))
     or ((Command = 'put') and (Length(Args) = 3))) then Usage;
{$IFDEF UNIX}
  fpSignal(SIGINT, signalhandler(@OnInterrupt));
{$ENDIF}
{$IFDEF MSWINDOWS}
  SetConsoleCtrlHandler(@OnInterrupt, True);
{$ENDIF}
  Console := TConsole.Create;
  Device := nil;
  Q := nil;
  try
    try
      Q := TQelMtp.Create;
      if Scenario <> '' then TQelMtpSim.LoadScenario(UnicodeString(Scenario)) else TQelMtpSim.LoadDemo;
      Devices := Q.GetDevices;
      if Length(Devices) = 0 then
      begin
        WriteLn(ErrOutput, 'no device attached');
        ExitCode := 1;
        Exit;
      end;
      if PnpId = '' then Device := Q.Open(Devices[0].PnpId) else Device := Q.Open(UnicodeString(PnpId));
      if Device.ReadOnly then WriteLn(ErrOutput, 'warning: opened for reading only');
      if Command = 'list' then
      begin
        if Length(Args) = 2 then Entries := Device.Children(UnicodeString(Args[1])) else Entries := Device.Children;
        WriteLn(Format('%-6s %12s  %-16s  %s', ['KIND', 'SIZE', 'MODIFIED', 'NAME [ID]']));
        for Entry in Entries do
        begin
          if Entry.IsFolder then Size := '-' else Size := IntToStr(Entry.Size);
          WriteLn(Format('%-6s %12s  %s  ', [Kinds[Entry.IsFolder], Size, DateShown(Entry.HasModified, Entry.Modified)]),
            Shown(Entry.Name), ' [', Shown(Entry.Id), ']');
        end;
      end
      else if Command = 'get' then
      begin
        Device.OnProgress := Console.Progress;
        Done := Device.Download(UnicodeString(Args[1]), UnicodeString(Args[2]), Overwrite);
        WriteLn(ErrOutput);
        if Device.LastWarning <> '' then WriteLn(ErrOutput, 'warning: ', QelMtpUtf8Encode(Device.LastWarning));
        WriteLn('downloaded ', Done, ' bytes to ', Args[2]);
      end
      else
      begin
        Device.OnProgress := Console.Progress;
        Done := Device.Upload(UnicodeString(Args[1]), UnicodeString(Args[2]));
        WriteLn(ErrOutput);
        WriteLn('uploaded ', Done, ' bytes');
      end;
    finally
      Device.Free;
      Q.Free;
      Console.Free;
    end;
  except
    on E: EQelMtpAborted do
    begin
      WriteLn(ErrOutput);
      if Interrupted then WriteLn(ErrOutput, 'interrupted: the transfer was stopped') else WriteLn(ErrOutput, 'aborted');
      ExitCode := 130;
    end;
    on E: EQelMtpAlreadyExists do
    begin
      WriteLn(ErrOutput, 'error: ', QelMtpUtf8Encode(E.Context));
      ExitCode := 1;
    end;
    on E: EQelMtpError do
    begin
      WriteLn(ErrOutput);
      WriteLn(ErrOutput, 'error: ', QelMtpUtf8Encode(E.Context), ' (HRESULT 0x', IntToHex(E.HResult, 8), ')');
      ExitCode := 1;
    end;
  end;
end.
