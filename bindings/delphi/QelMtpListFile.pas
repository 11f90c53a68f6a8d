{ The list files the library writes, for QelMtpLib.pas: UTF-8 with a byte-order mark, CR LF
  line ends, TAB between fields. In the device list a TAB, CR or LF inside a name changes its
  line's field count, so such lines are skipped; the detail list escapes them (\\, \t, \r, \n,
  \uXXXX for a lone surrogate) and every line has ten fields. A read failure raises
  EQelMtpError, never the runtime's own exception. }
unit QelMtpListFile;

{$IFDEF FPC}{$MODE DELPHI}{$H+}{$ENDIF}

interface

uses
  QelMtpLib;

{ The device list: four fields per device. }
function QelMtpReadDevices(const Path: UnicodeString): TQelMtpDeviceInfoArray;
{ The detail list: the eight fields of the object list (the text fields unescaped) and the dates
  modified and created. A line of another shape is skipped. }
function QelMtpReadDetails(const Path: UnicodeString): TQelMtpEntryArray;

implementation

uses
  SysUtils, Classes;

function ReadText(const Path: UnicodeString): UnicodeString;
var
  Stream: TFileStream;
  Bytes: TBytes;
  Start: Integer;
begin
  try
    Stream := TFileStream.Create(String(Path), fmOpenRead or fmShareDenyWrite);
  except
    on E: EStreamError do
      raise EQelMtpError.CreateContext('cannot read the list file "' + Path + '": ' + UnicodeString(E.Message), 0);
  end;
  try
    SetLength(Bytes, Stream.Size);
    if Length(Bytes) > 0 then Stream.ReadBuffer(Bytes[0], Length(Bytes));
  finally
    Stream.Free;
  end;
  Start := 0;
  if (Length(Bytes) >= 3) and (Bytes[0] = $EF) and (Bytes[1] = $BB) and (Bytes[2] = $BF) then Start := 3;
  Result := QelMtpUtf8Decode(Bytes, Start, Length(Bytes) - Start);
end;

type
  TFields = array of UnicodeString;

{ The next line that ends in CR LF, from Position on; False at the end (an unended last line is dropped). }
function NextLine(const Text: UnicodeString; var Position: Integer; out Fields: TFields): Boolean;
var
  Finish, I, Count, FieldStart: Integer;
begin
  Result := False;
  Finish := Position;
  while (Finish < Length(Text)) and not ((Text[Finish] = #13) and (Text[Finish + 1] = #10)) do Inc(Finish);
  if Finish >= Length(Text) then Exit;
  Count := 1;
  for I := Position to Finish - 1 do
    if Text[I] = #9 then Inc(Count);
  SetLength(Fields, Count);
  Count := 0;
  FieldStart := Position;
  for I := Position to Finish do
    if (I = Finish) or (Text[I] = #9) then
    begin
      Fields[Count] := Copy(Text, FieldStart, I - FieldStart);
      Inc(Count);
      FieldStart := I + 1;
    end;
  Position := Finish + 2;
  Result := True;
end;

function IsDecimal(const S: UnicodeString): Boolean;
var
  I: Integer;
begin
  Result := (Length(S) > 0) and (Length(S) <= 20);
  for I := 1 to Length(S) do
    if (S[I] < '0') or (S[I] > '9') then Result := False;
end;

function IsGuidOrEmpty(const S: UnicodeString): Boolean;
var
  I: Integer;
begin
  Result := Length(S) = 0;
  if Length(S) <> 38 then Exit;
  Result := (S[1] = '{') and (S[38] = '}');
  for I := 2 to 37 do
    if I in [10, 15, 20, 25] then Result := Result and (S[I] = '-')
    else Result := Result and (((S[I] >= '0') and (S[I] <= '9')) or ((S[I] >= 'A') and (S[I] <= 'F')));
end;

function QelMtpReadDevices(const Path: UnicodeString): TQelMtpDeviceInfoArray;
var
  Text: UnicodeString;
  Position, N: Integer;
  F: TFields;
begin
  Result := nil;
  Text := ReadText(Path);
  Position := 1;
  N := 0;
  while NextLine(Text, Position, F) do
    if Length(F) = 4 then
    begin
      SetLength(Result, N + 1);
      Result[N].PnpId := F[0];
      Result[N].FriendlyName := F[1];
      Result[N].Manufacturer := F[2];
      Result[N].Description := F[3];
      Inc(N);
    end;
end;

{ A detail list field as the device gave it: \\, \t, \r, \n and \uXXXX (a lone surrogate)
  undone. False for an escape the format does not have. }
function Unescape(const Field: UnicodeString; out Value: UnicodeString): Boolean;
var
  I, N, K, Digit: Integer;
  C: WideChar;
  Code: Cardinal;
begin
  Result := True;
  Value := Field;
  if Pos('\', Field) = 0 then Exit;
  SetLength(Value, Length(Field));
  N := 0;
  I := 1;
  while I <= Length(Field) do
  begin
    C := Field[I];
    if C = '\' then
    begin
      Inc(I);
      if I > Length(Field) then Exit(False);
      case Field[I] of
        '\': C := '\';
        't': C := #9;
        'r': C := #13;
        'n': C := #10;
        'u':
          begin
            if I + 4 > Length(Field) then Exit(False);
            Code := 0;
            for K := I + 1 to I + 4 do
            begin
              Digit := Pos(Char(Field[K]), '0123456789ABCDEF') - 1;
              if (Ord(Field[K]) > 127) or (Digit < 0) then Exit(False);
              Code := Code * 16 + Cardinal(Digit);
            end;
            C := WideChar(Code);
            Inc(I, 4);
          end;
      else
        Exit(False);
      end;
    end;
    Inc(N);
    Value[N] := C;
    Inc(I);
  end;
  SetLength(Value, N);
end;

{ "YYYY-MM-DDTHH:MM:SS" as a TDateTime; False for an empty field (the device gave none) or one of
  another shape. }
function ParseDate(const Field: UnicodeString; out Value: TDateTime): Boolean;
var
  Parts: array[0..5] of Word;
  I, K, Start: Integer;
  Date, Time: TDateTime;
const
  Starts: array[0..5] of Integer = (1, 6, 9, 12, 15, 18);
  Ends: array[0..5] of Integer = (4, 7, 10, 13, 16, 19);
  Separators: UnicodeString = '--T::';
begin
  Value := 0;
  Result := False;
  if Length(Field) <> 19 then Exit;
  for I := 1 to 5 do
    if Field[Ends[I - 1] + 1] <> Separators[I] then Exit;
  for I := 0 to 5 do
  begin
    Parts[I] := 0;
    Start := Starts[I];
    for K := Start to Ends[I] do
    begin
      if (Field[K] < '0') or (Field[K] > '9') then Exit;
      Parts[I] := Parts[I] * 10 + Ord(Field[K]) - Ord('0');
    end;
  end;
  Result := TryEncodeDate(Parts[0], Parts[1], Parts[2], Date) and TryEncodeTime(Parts[3], Parts[4], Parts[5], 0, Time);
  if Result then Value := ComposeDateTime(Date, Time);
end;

function QelMtpReadDetails(const Path: UnicodeString): TQelMtpEntryArray;
var
  Text: UnicodeString;
  Position, N, I: Integer;
  F: TFields;
  Size: UInt64;
  Good: Boolean;
  Value: UnicodeString;
begin
  Result := nil;
  Text := ReadText(Path);
  Position := 1;
  N := 0;
  while NextLine(Text, Position, F) do
  begin
    if Length(F) <> 10 then Continue;
    Good := True;
    for I := 0 to 6 do
    begin
      Good := Good and Unescape(F[I], Value);
      F[I] := Value;
    end;
    if not Good or not ((F[1] = 'FOLDER') or (F[1] = 'FILE')) or not IsDecimal(F[7])
       or not IsGuidOrEmpty(F[5]) or not IsGuidOrEmpty(F[6]) or not TryStrToUInt64(String(F[7]), Size) then
      Continue;
    if N = Length(Result) then SetLength(Result, 2 * N + 16);
    Result[N].Id := F[0];
    Result[N].IsFolder := F[1] = 'FOLDER';
    Result[N].Name := F[2];
    Result[N].ParentId := F[3];
    Result[N].PersistentId := F[4];
    Result[N].ContentType := F[5];
    Result[N].Format := F[6];
    Result[N].Size := Size;
    Result[N].HasModified := ParseDate(F[8], Result[N].Modified);
    Result[N].HasCreated := ParseDate(F[9], Result[N].Created);
    Inc(N);
  end;
  SetLength(Result, N);
end;

end.
