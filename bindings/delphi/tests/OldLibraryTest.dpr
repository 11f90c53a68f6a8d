{ The binding against a library without the fifteenth export (OldLibrary.dpr, found through the
  rpath): TQelMtp.Create refuses it, naming the export and the version needed. Its last line is
  "N passed, N failed"; it exits with 1 when the check failed. }
program OldLibraryTest;

{$IFDEF FPC}{$MODE DELPHI}{$H+}{$ENDIF}

uses
  {$IFDEF UNIX}cthreads,{$ENDIF} SysUtils, QelMtpLib;

var
  Refused: Boolean;
begin
  Refused := False;
  try
    TQelMtp.Create.Free;
  except
    on E: EQelMtpError do
    begin
      WriteLn('refused: ', QelMtpUtf8Encode(E.Context));
      Refused := (Pos('QelMtp_GetObjectDetails', String(E.Context)) > 0)
        and (Pos('QelMtpLib ' + QelMtpVersionNeeded + ' or later', String(E.Context)) > 0);
    end;
  end;
  if Refused then WriteLn('1 passed, 0 failed') else WriteLn('FAIL an old library is refused with the version needed', #10'0 passed, 1 failed');
  if not Refused then ExitCode := 1;
end.
