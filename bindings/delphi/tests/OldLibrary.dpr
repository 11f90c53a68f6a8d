{ A library as it was before its fifteenth export: the fourteen names, doing nothing. The
  binding must refuse it when it loads it. Built as libQelMtpLib.so by run_tests.cmake. }
library OldLibrary;

{$IFDEF FPC}{$MODE DELPHI}{$ENDIF}

function Initialize: Int32; cdecl;
begin
  Result := 0;
end;

procedure Nothing; cdecl;
begin
end;

exports
  Initialize name 'QelMtp_Initialize', Nothing name 'QelMtp_Finalize', Nothing name 'QelMtp_ClearStatus',
  Nothing name 'QelMtp_GetStatus', Nothing name 'QelMtp_GetDevices', Nothing name 'QelMtp_OpenDevice',
  Nothing name 'QelMtp_CloseDevice', Nothing name 'QelMtp_GetObjects', Nothing name 'QelMtp_UploadFile',
  Nothing name 'QelMtp_DownloadFile', Nothing name 'QelMtp_CreateFolder', Nothing name 'QelMtp_RenameObject',
  Nothing name 'QelMtp_RemoveObject', Nothing name 'QelMtp_Abort';

end.
