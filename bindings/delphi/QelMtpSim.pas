{ The simulated platform's control functions (sim/include/QelMtpSim.h) for Delphi and Free
  Pascal: load a scenario, the demo device or a folder device, faults, unplugs, a stream delay,
  the device cost model and the counters, so that a host's own tests run without a phone. UTF-8 strings;
  cdecl. A refusal raises EQelMtpError with the platform's reason. On Windows the service is
  QelMtpSim.dll (a bundle's testing/ folder, which the program puts on its DLL search path): it
  is registered for the calling process only, by TQelMtpSim.RegisterForProcess. }
unit QelMtpSim;

{$IFDEF FPC}{$MODE DELPHI}{$H+}{$ENDIF}

interface

uses
  SysUtils, QelMtpLib;

const
{$IFDEF MSWINDOWS}
  QelMtpSimName = 'QelMtpSim.dll';
{$ELSE}
  QelMtpSimName = 'libQelMtpSim.so';
{$ENDIF}

function QelMtpSim_Reset: Int32; cdecl; external QelMtpSimName;
function QelMtpSim_LoadScenario(Json: PAnsiChar): Int32; cdecl; external QelMtpSimName;
function QelMtpSim_LoadScenarioFile(Path: PAnsiChar): Int32; cdecl; external QelMtpSimName;
function QelMtpSim_LoadDemo: Int32; cdecl; external QelMtpSimName;
function QelMtpSim_AttachFolder(PnpId, FriendlyName, Directory: PAnsiChar): Int32; cdecl; external QelMtpSimName;
function QelMtpSim_AddFault(Call: PAnsiChar; Occurrence: UInt32; Result: PAnsiChar): Int32; cdecl; external QelMtpSimName;
function QelMtpSim_ClearFaults: Int32; cdecl; external QelMtpSimName;
function QelMtpSim_Unplug(PnpId: PAnsiChar; AfterCalls: UInt32): Int32; cdecl; external QelMtpSimName;
function QelMtpSim_Replug(PnpId: PAnsiChar): Int32; cdecl; external QelMtpSimName;
function QelMtpSim_SetStreamDelay(Microseconds: UInt32): Int32; cdecl; external QelMtpSimName;
function QelMtpSim_SetDeviceCost(LatencyMicroseconds: UInt32; BytesPerSecond: UInt64; RealTime: Int32): Int32; cdecl; external QelMtpSimName;
function QelMtpSim_SetCallDelay(Microseconds: UInt32): Int32; cdecl; external QelMtpSimName;
function QelMtpSim_GetCounter(Name: PAnsiChar): Int64; cdecl; external QelMtpSimName;
function QelMtpSim_LastError: PAnsiChar; cdecl; external QelMtpSimName;
{$IFDEF MSWINDOWS}
function QelMtpSim_RegisterClassObjects: Int32; cdecl; external QelMtpSimName;
{$ENDIF}

type
  TQelMtpSim = class
  public
    { Windows: the service's classes for this process (after COM is up on this thread); elsewhere nothing. }
    class procedure RegisterForProcess;
    class procedure Reset;
    class procedure LoadDemo;
    { Scenario JSON text, or the path of a scenario file. }
    class procedure LoadScenario(const TextOrPath: UnicodeString);
    class procedure AttachFolder(const PnpId, FriendlyName, Directory: UnicodeString);
    class procedure AddFault(const Call: UnicodeString; Occurrence: UInt32; const Outcome: UnicodeString);
    class procedure ClearFaults;
    class procedure Unplug(const PnpId: UnicodeString; AfterCalls: UInt32 = 0);
    class procedure Replug(const PnpId: UnicodeString);
    class procedure SetStreamDelay(Microseconds: UInt32);
    { The cost model: a latency per round trip and a bandwidth for stream bytes (0: unlimited),
      counted in the "roundTrips" and "deviceMicroseconds" counters; slept for only in RealTime. }
    class procedure SetDeviceCost(LatencyMicroseconds: UInt32; BytesPerSecond: UInt64; RealTime: Boolean = False);
    { Every device's latency, slept for. }
    class procedure SetCallDelay(Microseconds: UInt32);
    class function Counter(const Name: UnicodeString): Int64;
  end;

implementation

function FromUtf8(Text: PAnsiChar): UnicodeString;
var
  Bytes: TBytes;
begin
  SetLength(Bytes, StrLen(Text));
  if Length(Bytes) > 0 then Move(Text^, Bytes[0], Length(Bytes));
  Result := QelMtpUtf8Decode(Bytes, 0, Length(Bytes));
end;

procedure Check(const What: UnicodeString; Result: Int32);
begin
  if Result <> 0 then
    raise EQelMtpError.CreateContext(What + ': ' + FromUtf8(QelMtpSim_LastError), 0);
end;

function U8(const S: UnicodeString): RawByteString;
begin
  Result := QelMtpUtf8Encode(S);
end;

class procedure TQelMtpSim.RegisterForProcess;
begin
{$IFDEF MSWINDOWS}
  Check('RegisterClassObjects', QelMtpSim_RegisterClassObjects);
{$ENDIF}
end;

class procedure TQelMtpSim.Reset;
begin
  Check('Reset', QelMtpSim_Reset);
end;

class procedure TQelMtpSim.LoadDemo;
begin
  Check('LoadDemo', QelMtpSim_LoadDemo);
end;

class procedure TQelMtpSim.LoadScenario(const TextOrPath: UnicodeString);
begin
  if (Length(TextOrPath) > 0) and (Trim(TextOrPath)[1] = '{') then
    Check('LoadScenario', QelMtpSim_LoadScenario(PAnsiChar(U8(TextOrPath))))
  else
    Check('LoadScenarioFile ' + TextOrPath, QelMtpSim_LoadScenarioFile(PAnsiChar(U8(TextOrPath))));
end;

class procedure TQelMtpSim.AttachFolder(const PnpId, FriendlyName, Directory: UnicodeString);
begin
  Check('AttachFolder', QelMtpSim_AttachFolder(PAnsiChar(U8(PnpId)), PAnsiChar(U8(FriendlyName)),
{$IFDEF FPC}
    PAnsiChar(RawByteString(ExpandFileName(U8(Directory))))));  { byte strings: no conversion }
{$ELSE}
    PAnsiChar(U8(ExpandFileName(Directory)))));
{$ENDIF}
end;

class procedure TQelMtpSim.AddFault(const Call: UnicodeString; Occurrence: UInt32; const Outcome: UnicodeString);
begin
  Check('AddFault', QelMtpSim_AddFault(PAnsiChar(U8(Call)), Occurrence, PAnsiChar(U8(Outcome))));
end;

class procedure TQelMtpSim.ClearFaults;
begin
  Check('ClearFaults', QelMtpSim_ClearFaults);
end;

class procedure TQelMtpSim.Unplug(const PnpId: UnicodeString; AfterCalls: UInt32);
begin
  Check('Unplug', QelMtpSim_Unplug(PAnsiChar(U8(PnpId)), AfterCalls));
end;

class procedure TQelMtpSim.Replug(const PnpId: UnicodeString);
begin
  Check('Replug', QelMtpSim_Replug(PAnsiChar(U8(PnpId))));
end;

class procedure TQelMtpSim.SetStreamDelay(Microseconds: UInt32);
begin
  Check('SetStreamDelay', QelMtpSim_SetStreamDelay(Microseconds));
end;

class procedure TQelMtpSim.SetDeviceCost(LatencyMicroseconds: UInt32; BytesPerSecond: UInt64; RealTime: Boolean);
begin
  Check('SetDeviceCost', QelMtpSim_SetDeviceCost(LatencyMicroseconds, BytesPerSecond, Ord(RealTime)));
end;

class procedure TQelMtpSim.SetCallDelay(Microseconds: UInt32);
begin
  Check('SetCallDelay', QelMtpSim_SetCallDelay(Microseconds));
end;

class function TQelMtpSim.Counter(const Name: UnicodeString): Int64;
begin
  Result := QelMtpSim_GetCounter(PAnsiChar(U8(Name)));
  if Result < 0 then raise EQelMtpError.CreateContext('GetCounter: unknown counter ' + Name, 0);
end;

end.
