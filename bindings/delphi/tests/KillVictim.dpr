{ One download over a user's file, for kill_loop.py: the simulated device sends 300,000 bytes
  slowly ("slow") or at once ("fast") into DIR/photo.bin with Overwrite. Exit 0 when it ended. }
program KillVictim;

{$IFDEF FPC}{$MODE DELPHI}{$H+}{$ENDIF}

uses
  {$IFDEF UNIX}cthreads,{$ENDIF} SysUtils, QelMtpLib, QelMtpSim;

var
  Q: TQelMtp;
  D: TQelMtpDevice;
begin
  TQelMtpSim.LoadScenario('{"devices": [{"pnpId": "victim", "transferSize": 4096, "objects": [' +
    '{"id": "s", "parent": "DEVICE", "kind": "storage", "name": "S"},' +
    '{"id": "big", "parent": "s", "originalFileName": "photo.bin", "data": {"pattern": 300000}}]}]}');
  if ParamStr(2) = 'slow' then TQelMtpSim.SetStreamDelay(1500);
  Q := TQelMtp.Create;
  try
    D := Q.Open('victim');
    try
      D.Download('big', UnicodeString(IncludeTrailingPathDelimiter(ParamStr(1)) + 'photo.bin'), True);
    finally
      D.Free;
    end;
  finally
    Q.Free;
  end;
end.
