{ The local side of a download, for QelMtpLib.pas: the place a download is written to.

  The library creates the file it is handed (following links, emptying what is there), so the
  binding never hands it the user's path. A download goes into a private folder of ours made in
  the destination folder (".qelmtp-tmp-" and twelve letters or digits, mode 0700), under the
  short name "d", and is moved into place only once it is complete: without replacing anything,
  or replacing only a regular file when the host asked for it. Every host of ours names and
  locks these folders alike, so each removes what the others' killed runs left.

  Linux: the destination folder is opened once and held; the library is handed the temporary file
  through the held private folder (/proc/self/fd/N/d) and the move is renameat2 between the
  two handles, so a folder swapped for a link meanwhile receives nothing; with Overwrite it is an
  exchange of the two names, and whatever held the target's name goes back unless it is a
  regular file. The private folder is
  flock'ed for the run's life: a later download into the same folder removes the folders of runs
  that are no longer alive, when they hold nothing but "d".
  Windows: the same folder and names by path; a lock file held open without sharing marks a live
  run (it cannot be deleted meanwhile, and goes when it is closed). MoveFileExW without MOVEFILE_REPLACE_EXISTING places the file. }
unit QelMtpLocal;

{$IFDEF FPC}{$MODE DELPHI}{$H+}{$ENDIF}

interface

uses
  SysUtils;

type
  { One download's place, from its first check to its move into place. Create refuses (before
    any byte moves) a target that exists, unless Overwrite is given and it is a regular file;
    Commit moves the finished file into place; Discard (or Free) removes whatever is left of ours. }
  TQelMtpPlacement = class
  private
    FTarget: UnicodeString;
    FOverwrite: Boolean;
    FTempPath: UnicodeString;
{$IFDEF MSWINDOWS}
    FFolder: UnicodeString;
    FPrivate: UnicodeString;
    FLock: THandle;
{$ELSE}
    FName: RawByteString;
    FPrivateName: RawByteString;
    FDir: Integer;
    FPrivate: Integer;
{$ENDIF}
    procedure CheckTarget;
    procedure RemoveLeftovers;
    procedure MakePrivateFolder;
{$IFNDEF MSWINDOWS}
    function Replaced: Boolean;
{$ENDIF}
  public
    constructor Create(const Target: UnicodeString; Overwrite: Boolean);
    destructor Destroy; override;
    procedure Commit;
    { Removes whatever is left of ours; once done, again does nothing. }
    procedure Discard;
    { The path the library writes: a short name, whatever the target's length. }
    property TempPath: UnicodeString read FTempPath;
  end;

{ A folder only this user may enter; False when it could not be made (it exists, for one). }
function QelMtpMakePrivateFolder(const Path: UnicodeString): Boolean;

implementation

uses
{$IFDEF MSWINDOWS}
  Windows,
{$ELSE}
  BaseUnix,
{$ENDIF}
  QelMtpLib;

const
  PrivatePrefix = '.qelmtp-tmp-';
  PrivateLetters = 'abcdefghijklmnopqrstuvwxyz0123456789';
  PrivateLength = 12;
  TempName = 'd';
  LockName = 'lock';  { Windows: held open, without FILE_SHARE_DELETE, for the run's life }
  Attempts = 100;

function RandomName: UnicodeString;
var
  Id: TGUID;
  Bytes: array[0..15] of Byte absolute Id;
  I: Integer;
begin
  CreateGUID(Id);
  Result := PrivatePrefix;
  for I := 0 to PrivateLength - 1 do
    Result := Result + UnicodeString(PrivateLetters[1 + Bytes[I] mod Length(PrivateLetters)]);
end;

function IsPrivateName(const Name: UnicodeString): Boolean;
var
  I: Integer;
begin
  Result := (Length(Name) = Length(PrivatePrefix) + PrivateLength) and (Copy(Name, 1, Length(PrivatePrefix)) = PrivatePrefix);
  for I := Length(PrivatePrefix) + 1 to Length(Name) do
    Result := Result and (Ord(Name[I]) < 128) and (Pos(Char(Name[I]), PrivateLetters) > 0);
end;

function IsSeparator(C: WideChar): Boolean;
begin
  Result := (C = '/') {$IFDEF MSWINDOWS}or (C = '\') or (C = ':'){$ENDIF};
end;

{ The last name of a folder's path, that of the current folder for '.'. }
function LastName(const Folder: UnicodeString): UnicodeString;
var
  Last, First: Integer;
begin
  Result := Folder;
  if Result = '.' then Result := UnicodeString(GetCurrentDir);
  Last := Length(Result);
  while (Last > 0) and IsSeparator(Result[Last]) do Dec(Last);
  First := Last;
  while (First > 0) and not IsSeparator(Result[First]) do Dec(First);
  Result := Copy(Result, First + 1, Last - First);
end;

{ The folder part ('.' for none) and the file-name part of a path. }
procedure SplitTarget(const Target: UnicodeString; out Folder, Name: UnicodeString);
var
  I: Integer;
begin
  I := Length(Target);
  while (I > 0) and not IsSeparator(Target[I]) do Dec(I);
  Name := Copy(Target, I + 1, MaxInt);
  Folder := Copy(Target, 1, I);
  if Folder = '' then Folder := '.';
  if (Name = '') or (Name = '.') or (Name = '..') then
    raise EQelMtpError.CreateContext('download: "' + Target + '" names no file', 0);
  { What lands in a folder named as ours would be taken for a killed run's leftover and removed. }
  if IsPrivateName(LastName(Folder)) then
    raise EQelMtpError.CreateContext('download: "' + Target + '" is in a folder named as the binding''s private folders ('
      + PrivatePrefix + '...), whose files a later download would remove', 0);
end;

function Existing(const Target: UnicodeString): EQelMtpError;
begin
  Result := EQelMtpAlreadyExists.CreateContext('download: "' + Target + '" exists (pass Overwrite to replace it)',
    QelMtpErrorFileExists);
end;

function NotRegular(const Target: UnicodeString): EQelMtpError;
begin
  Result := EQelMtpAlreadyExists.CreateContext('download: "' + Target + '" exists and is not a regular file: it is never replaced',
    QelMtpErrorFileExists);
end;

{$IFDEF MSWINDOWS}

const
  MOVEFILE_REPLACE_EXISTING_ = 1;
  DELETE_ = $00010000;

function OsFailure(const What: UnicodeString; Code: DWORD): EQelMtpError;
begin
  Result := QelMtpErrorFor(What + ': ' + UnicodeString(SysErrorMessage(Code)), Int32($80070000 or (Code and $FFFF)));
end;

function QelMtpMakePrivateFolder(const Path: UnicodeString): Boolean;
begin
  Result := CreateDirectoryW(PWideChar(Path), nil);
end;

constructor TQelMtpPlacement.Create(const Target: UnicodeString; Overwrite: Boolean);
var
  Name: UnicodeString;
begin
  inherited Create;
  FLock := INVALID_HANDLE_VALUE;
  FTarget := Target;
  FOverwrite := Overwrite;
  SplitTarget(Target, FFolder, Name);
  FFolder := IncludeTrailingPathDelimiter(FFolder);
  CheckTarget;
  RemoveLeftovers;
  MakePrivateFolder;
end;

procedure TQelMtpPlacement.CheckTarget;
var
  Attributes: DWORD;
begin
  Attributes := GetFileAttributesW(PWideChar(FTarget));
  if Attributes = INVALID_FILE_ATTRIBUTES then
  begin
    if GetLastError <> ERROR_FILE_NOT_FOUND then raise OsFailure('download: "' + FTarget + '"', GetLastError);
    Exit;
  end;
  if not FOverwrite then raise Existing(FTarget);
  if Attributes and (FILE_ATTRIBUTE_DIRECTORY or FILE_ATTRIBUTE_REPARSE_POINT or FILE_ATTRIBUTE_DEVICE) <> 0 then
    raise NotRegular(FTarget);
end;

function HoldsOnlyOurs(const Folder: UnicodeString): Boolean;
var
  Found: TWin32FindDataW;
  Search: THandle;
  Name: UnicodeString;
begin
  Result := True;
  Search := FindFirstFileW(PWideChar(Folder + '*'), Found);
  if Search = INVALID_HANDLE_VALUE then Exit;
  repeat
    Name := UnicodeString(PWideChar(@Found.cFileName[0]));
    Result := Result and ((Name = '.') or (Name = '..') or (((Name = TempName) or (Name = LockName))
      and (Found.dwFileAttributes and (FILE_ATTRIBUTE_DIRECTORY or FILE_ATTRIBUTE_REPARSE_POINT) = 0)));
  until not FindNextFileW(Search, Found);
  Windows.FindClose(Search);
end;

{ A folder of ours that holds nothing but "d" and "lock", and whose lock file is gone or can be
  deleted, belongs to a run that ended without tidying up: it goes. }
procedure TQelMtpPlacement.RemoveLeftovers;
var
  Found: TWin32FindDataW;
  Search: THandle;
  Folder: UnicodeString;
begin
  Search := FindFirstFileW(PWideChar(FFolder + PrivatePrefix + '*'), Found);
  if Search = INVALID_HANDLE_VALUE then Exit;
  try
    repeat
      if (Found.dwFileAttributes and FILE_ATTRIBUTE_DIRECTORY <> 0) and (Found.dwFileAttributes and FILE_ATTRIBUTE_REPARSE_POINT = 0)
         and IsPrivateName(UnicodeString(PWideChar(@Found.cFileName[0]))) then
      begin
        Folder := FFolder + UnicodeString(PWideChar(@Found.cFileName[0])) + '\';
        { A lock file a live run holds open cannot be deleted. }
        if HoldsOnlyOurs(Folder) and ((GetFileAttributesW(PWideChar(Folder + LockName)) = INVALID_FILE_ATTRIBUTES)
           or DeleteFileW(PWideChar(Folder + LockName))) then
        begin
          DeleteFileW(PWideChar(Folder + TempName));
          RemoveDirectoryW(PWideChar(Folder));
        end;
      end;
    until not FindNextFileW(Search, Found);
  finally
    Windows.FindClose(Search);
  end;
end;

procedure TQelMtpPlacement.MakePrivateFolder;
var
  I: Integer;
begin
  for I := 1 to Attempts do
  begin
    FPrivate := FFolder + RandomName + '\';
    if not CreateDirectoryW(PWideChar(FPrivate), nil) then
    begin
      if GetLastError = ERROR_ALREADY_EXISTS then Continue;
      FPrivate := '';
      raise OsFailure('download: cannot make a temporary folder in "' + FFolder + '"', GetLastError);
    end;
    { Deleted when this process ends, however it ends. A cleaner that removed the folder before
      the lock was made leaves this attempt without its folder: take another name. }
    FLock := CreateFileW(PWideChar(FPrivate + LockName), GENERIC_WRITE or DELETE_, 0, nil, CREATE_NEW,
      FILE_ATTRIBUTE_HIDDEN or FILE_FLAG_DELETE_ON_CLOSE, 0);
    if FLock <> INVALID_HANDLE_VALUE then
    begin
      FTempPath := FPrivate + TempName;
      Exit;
    end;
    RemoveDirectoryW(PWideChar(FPrivate));
  end;
  FPrivate := '';
  raise EQelMtpError.CreateContext('download: cannot make a temporary folder in "' + FFolder + '"', 0);
end;

procedure TQelMtpPlacement.Commit;
var
  Flags: DWORD;
begin
  Flags := 0;
  if FOverwrite then
  begin
    CheckTarget;
    Flags := MOVEFILE_REPLACE_EXISTING_;
  end;
  if MoveFileExW(PWideChar(FTempPath), PWideChar(FTarget), Flags) then Exit;
  if (GetLastError = ERROR_ALREADY_EXISTS) or (GetLastError = ERROR_FILE_EXISTS) then raise Existing(FTarget);
  raise OsFailure('download: cannot move the file into place as "' + FTarget + '"', GetLastError);
end;

procedure TQelMtpPlacement.Discard;
begin
  if FPrivate <> '' then
  begin
    DeleteFileW(PWideChar(FPrivate + TempName));
    if FLock <> INVALID_HANDLE_VALUE then CloseHandle(FLock);
    FLock := INVALID_HANDLE_VALUE;
    RemoveDirectoryW(PWideChar(FPrivate));
    FPrivate := '';
  end;
end;

{$ELSE}

type
  cint = Int32;
  TStatBuf = BaseUnix.Stat;  { the C library's struct stat }

const
  AT_FDCWD = -100;
  AT_SYMLINK_NOFOLLOW = $100;
  AT_REMOVEDIR = $200;
  O_RDONLY = 0;
  O_DIRECTORY = $10000;
  O_NOFOLLOW = $20000;
  O_CLOEXEC = $80000;
  RENAME_NOREPLACE = 1;
  RENAME_EXCHANGE = 2;
  DirentName = 19;  { d_name in struct dirent, after d_ino, d_off, d_reclen and d_type }
  LOCK_EX = 2;
  LOCK_NB = 4;
  S_IFMT = $F000;
  S_IFREG = $8000;
  S_IFDIR = $4000;
  ENOENT = 2;
  EPERM = 1;
  EEXIST = 17;
  EINVAL = 22;
  ENOSYS = 38;
  EOPNOTSUPP = 95;
  EACCES = 13;
  ENOTDIR = 20;
  ENOSPC = 28;
  EROFS = 30;
  ENAMETOOLONG = 36;

function c_open(Path: PAnsiChar; Flags: cint): cint; cdecl; varargs; external 'c' name 'open';
function c_openat(Dir: cint; Path: PAnsiChar; Flags: cint): cint; cdecl; varargs; external 'c' name 'openat';
function c_close(Fd: cint): cint; cdecl; external 'c' name 'close';
function c_mkdir(Path: PAnsiChar; Mode: UInt32): cint; cdecl; external 'c' name 'mkdir';
function c_mkdirat(Dir: cint; Path: PAnsiChar; Mode: UInt32): cint; cdecl; external 'c' name 'mkdirat';
function c_unlinkat(Dir: cint; Path: PAnsiChar; Flags: cint): cint; cdecl; external 'c' name 'unlinkat';
function c_renameat(OldDir: cint; OldPath: PAnsiChar; NewDir: cint; NewPath: PAnsiChar): cint; cdecl; external 'c' name 'renameat';
function c_linkat(OldDir: cint; OldPath: PAnsiChar; NewDir: cint; NewPath: PAnsiChar; Flags: cint): cint; cdecl; external 'c' name 'linkat';
function c_fstatat(Dir: cint; Path: PAnsiChar; var Buf: TStatBuf; Flags: cint): cint; cdecl; external 'c' name 'fstatat';
function c_fstat(Fd: cint; var Buf: TStatBuf): cint; cdecl; external 'c' name 'fstat';
function c_flock(Fd: cint; Operation: cint): cint; cdecl; external 'c' name 'flock';
function c_geteuid: UInt32; cdecl; external 'c' name 'geteuid';
function c_dup(Fd: cint): cint; cdecl; external 'c' name 'dup';
function c_fdopendir(Fd: cint): Pointer; cdecl; external 'c' name 'fdopendir';
function c_readdir(Dir: Pointer): PByte; cdecl; external 'c' name 'readdir';
function c_closedir(Dir: Pointer): cint; cdecl; external 'c' name 'closedir';
function c_strerror(Code: cint): PAnsiChar; cdecl; external 'c' name 'strerror';
function c_errno_location: PInteger; cdecl; external 'c' name '__errno_location';
{$IFDEF LINUX}
function c_renameat2(OldDir: cint; OldPath: PAnsiChar; NewDir: cint; NewPath: PAnsiChar; Flags: UInt32): cint; cdecl; external 'c' name 'renameat2';
{$ENDIF}

function Errno: Integer;
begin
  Result := c_errno_location^;
end;

function StMode(const St: TStatBuf): UInt32; begin Result := St.st_mode; end;
function StUid(const St: TStatBuf): UInt32; begin Result := St.st_uid; end;
function StIno(const St: TStatBuf): UInt64; begin Result := St.st_ino; end;
function StDev(const St: TStatBuf): UInt64; begin Result := St.st_dev; end;

{ The HRESULT the platform's file system would give for the same failure. }
function HResultOfErrno(Code: Integer): Int32;
begin
  case Code of
    ENOENT: Result := Int32($80070002);
    ENOTDIR: Result := Int32($80070003);
    EPERM, EACCES, EROFS: Result := Int32($80070005);
    EEXIST: Result := QelMtpErrorFileExists;
    ENOSPC: Result := Int32($80070070);
    ENAMETOOLONG: Result := Int32($800700CE);
  else
    Result := Int32($80004005);
  end;
end;

function Bytes(const Text: UnicodeString): RawByteString;
begin
  Result := QelMtpUtf8Encode(Text);
end;

function OsFailure(const What: UnicodeString; Code: Integer): EQelMtpError;
var
  Reason: PAnsiChar;
  Raw: TBytes;
begin
  Reason := c_strerror(Code);
  SetLength(Raw, StrLen(Reason));
  if Length(Raw) > 0 then Move(Reason^, Raw[0], Length(Raw));
  Result := QelMtpErrorFor(What + ': ' + QelMtpUtf8Decode(Raw, 0, Length(Raw)), HResultOfErrno(Code));
end;

function QelMtpMakePrivateFolder(const Path: UnicodeString): Boolean;
begin
  Result := c_mkdir(PAnsiChar(Bytes(Path)), $1C0) = 0;
end;

function ProcPath(Fd: Integer; const Name: RawByteString): UnicodeString;
var
  St: TStatBuf;
begin
  Result := '';
  if c_fstatat(AT_FDCWD, PAnsiChar(RawByteString('/proc/self/fd/' + IntToStr(Fd))), St, 0) = 0 then
    Result := UnicodeString('/proc/self/fd/' + IntToStr(Fd) + '/') + UnicodeString(Name);
end;

constructor TQelMtpPlacement.Create(const Target: UnicodeString; Overwrite: Boolean);
var
  Folder, Name: UnicodeString;
begin
  inherited Create;
  FDir := -1;
  FPrivate := -1;
  FTarget := Target;
  FOverwrite := Overwrite;
  SplitTarget(Target, Folder, Name);
  FName := Bytes(Name);
  { The folder the user named, links in its path included; from here on only through the handle. }
  FDir := c_open(PAnsiChar(Bytes(Folder)), O_RDONLY or O_DIRECTORY or O_CLOEXEC);
  if FDir < 0 then raise OsFailure('download: cannot open the folder "' + Folder + '"', Errno);
  CheckTarget;
  RemoveLeftovers;
  MakePrivateFolder;
  FTempPath := ProcPath(FPrivate, TempName);
  { Without /proc: by name, and a folder swapped meanwhile is followed. }
  if FTempPath = '' then
    FTempPath := IncludeTrailingPathDelimiter(Folder) + UnicodeString(FPrivateName) + '/' + TempName;
end;

procedure TQelMtpPlacement.CheckTarget;
var
  St: TStatBuf;
begin
  if c_fstatat(FDir, PAnsiChar(FName), St, AT_SYMLINK_NOFOLLOW) <> 0 then
  begin
    if Errno <> ENOENT then raise OsFailure('download: "' + FTarget + '"', Errno);
    Exit;
  end;
  if not FOverwrite then raise Existing(FTarget);
  if StMode(St) and S_IFMT <> S_IFREG then raise NotRegular(FTarget);
end;

type
  TNames = array of RawByteString;

{ The names in the folder held by Fd, "." and ".." left out; False when it cannot be read. }
function FolderNames(Fd: Integer; out Names: TNames): Boolean;
var
  Copied, Count: Integer;
  Listing: Pointer;
  Entry: PByte;
  Name: RawByteString;
begin
  Names := nil;
  Copied := c_dup(Fd);
  Listing := nil;
  if Copied >= 0 then Listing := c_fdopendir(Copied);
  Result := Listing <> nil;
  if not Result then
  begin
    if Copied >= 0 then c_close(Copied);
    Exit;
  end;
  Count := 0;
  repeat
    Entry := c_readdir(Listing);
    if Entry = nil then Break;
    Name := RawByteString(PAnsiChar(Entry + DirentName));
    if (Name = '.') or (Name = '..') then Continue;
    if Count = Length(Names) then SetLength(Names, 2 * Count + 16);
    Names[Count] := Name;
    Inc(Count);
  until False;
  c_closedir(Listing);
  SetLength(Names, Count);
end;

{ Nothing but our "d", a regular file (or nothing at all). }
function HoldsOnlyTemp(Fd: Integer): Boolean;
var
  Names: TNames;
  St: TStatBuf;
begin
  Result := FolderNames(Fd, Names) and ((Length(Names) = 0) or ((Length(Names) = 1) and (Names[0] = TempName)
    and (c_fstatat(Fd, TempName, St, AT_SYMLINK_NOFOLLOW) = 0) and (StMode(St) and S_IFMT = S_IFREG)));
end;

{ A folder of ours that nobody holds locked belongs to a run that is no longer alive: when it
  holds nothing but "d", both go. }
procedure TQelMtpPlacement.RemoveLeftovers;
var
  Names: TNames;
  Name: RawByteString;
  Fd: Integer;
  St: TStatBuf;
begin
  if not FolderNames(FDir, Names) then Exit;
  for Name in Names do
  begin
    if not IsPrivateName(UnicodeString(Name)) then Continue;
    Fd := c_openat(FDir, PAnsiChar(Name), O_RDONLY or O_DIRECTORY or O_NOFOLLOW or O_CLOEXEC);
    if Fd < 0 then Continue;
    if (c_fstat(Fd, St) = 0) and (StUid(St) = c_geteuid) and (StMode(St) and $FFF = $1C0)
       and (c_flock(Fd, LOCK_EX or LOCK_NB) = 0) and HoldsOnlyTemp(Fd) then
    begin
      c_unlinkat(Fd, TempName, 0);
      c_unlinkat(FDir, PAnsiChar(Name), AT_REMOVEDIR);
    end;
    c_close(Fd);
  end;
end;

procedure TQelMtpPlacement.MakePrivateFolder;
var
  I, Fd: Integer;
  Name: RawByteString;
  Held, Named: TStatBuf;
begin
  for I := 1 to Attempts do
  begin
    Name := RawByteString(RandomName);
    if c_mkdirat(FDir, PAnsiChar(Name), $1C0) <> 0 then
    begin
      if Errno = EEXIST then Continue;
      raise OsFailure('download: cannot make a temporary folder beside "' + FTarget + '"', Errno);
    end;
    Fd := c_openat(FDir, PAnsiChar(Name), O_RDONLY or O_DIRECTORY or O_NOFOLLOW or O_CLOEXEC);
    if Fd < 0 then Continue;
    { Another run's cleaner may have taken the folder between its making and this lock: keep it
      only while the name still leads to the folder held. }
    if (c_flock(Fd, LOCK_EX) = 0) and (c_fstat(Fd, Held) = 0)
       and (c_fstatat(FDir, PAnsiChar(Name), Named, AT_SYMLINK_NOFOLLOW) = 0)
       and (StIno(Held) = StIno(Named)) and (StDev(Held) = StDev(Named)) then
    begin
      FPrivate := Fd;
      FPrivateName := Name;
      Exit;
    end;
    c_close(Fd);
  end;
  raise EQelMtpError.CreateContext('download: cannot make a temporary folder beside "' + FTarget + '"', 0);
end;

{ Overwrite: the target's name given to our file while it holds a regular file; False when the
  name is free (the file is then placed as a new one). }
function TQelMtpPlacement.Replaced: Boolean;
var
  Code: Integer;
  St: TStatBuf;
begin
  Result := True;
{$IFDEF LINUX}
  if c_renameat2(FPrivate, TempName, FDir, PAnsiChar(FName), RENAME_EXCHANGE) = 0 then
  begin
    { What held the name is ours now: a regular file goes, anything else goes back. }
    if (c_fstatat(FPrivate, TempName, St, AT_SYMLINK_NOFOLLOW) = 0) and (StMode(St) and S_IFMT = S_IFREG) then
    begin
      c_unlinkat(FPrivate, TempName, 0);
      Exit;
    end;
    c_renameat2(FPrivate, TempName, FDir, PAnsiChar(FName), RENAME_EXCHANGE);
    raise NotRegular(FTarget);
  end;
  Code := Errno;
  if Code = ENOENT then Exit(False);
  if (Code <> EINVAL) and (Code <> ENOSYS) and (Code <> EOPNOTSUPP) then
    raise OsFailure('download: cannot move the file into place as "' + FTarget + '"', Code);
{$ENDIF}
  { Without the exchange: the check made, then a rename, a moment in which what is made under the
    name meanwhile is replaced (its name only: nothing is written through it). }
  if c_renameat(FPrivate, TempName, FDir, PAnsiChar(FName)) <> 0 then
    raise OsFailure('download: cannot move the file into place as "' + FTarget + '"', Errno);
end;

procedure TQelMtpPlacement.Commit;
var
  Code: Integer;
  St: TStatBuf;
begin
  if FOverwrite then
  begin
    CheckTarget;
    if Replaced then Exit;
  end;
{$IFDEF LINUX}
  if c_renameat2(FPrivate, TempName, FDir, PAnsiChar(FName), RENAME_NOREPLACE) = 0 then Exit;
  Code := Errno;
{$ELSE}
  Code := EINVAL;
{$ENDIF}
  if Code = EEXIST then raise Existing(FTarget);
  if (Code = EINVAL) or (Code = ENOSYS) or (Code = EOPNOTSUPP) then
  begin
    { A file system without the no-replace rename: a second name, then the first one goes. }
    if c_linkat(FPrivate, TempName, FDir, PAnsiChar(FName), 0) = 0 then
    begin
      c_unlinkat(FPrivate, TempName, 0);
      Exit;
    end;
    Code := Errno;
    if Code = EEXIST then raise Existing(FTarget);
    if (Code = EPERM) or (Code = EOPNOTSUPP) or (Code = ENOSYS) then
    begin
      { Neither (FAT, for one): a check, then a rename; a file made between the two is replaced. }
      if c_fstatat(FDir, PAnsiChar(FName), St, AT_SYMLINK_NOFOLLOW) = 0 then raise Existing(FTarget);
      if c_renameat(FPrivate, TempName, FDir, PAnsiChar(FName)) = 0 then Exit;
      Code := Errno;
    end;
  end;
  raise OsFailure('download: cannot move the file into place as "' + FTarget + '"', Code);
end;

procedure TQelMtpPlacement.Discard;
begin
  if FPrivate >= 0 then
  begin
    c_unlinkat(FPrivate, TempName, 0);
    c_unlinkat(FDir, PAnsiChar(FPrivateName), AT_REMOVEDIR);
    c_close(FPrivate);
    FPrivate := -1;
  end;
  if FDir >= 0 then c_close(FDir);
  FDir := -1;
end;

{$ENDIF}

destructor TQelMtpPlacement.Destroy;
begin
  Discard;
  inherited Destroy;
end;

end.
