/*
 * Answers Windows calls from data a test sets up, records what the tested code did, and hands most
 * calls it has no data for to RealAdminApi. File security, accounts, groups, console and system
 * version are looked up in the double's fields. Registry calls do reach the real registry, but the
 * access requested at opening is remembered per handle and decides whether later security calls
 * are let through. The event log double serves its entries from one read position that opening
 * resets. Deletions delayed until restart are only noted, and can be replayed later on a list of
 * paths.
 */
#include "testing/admin_double.h"

#include <sddl.h>
// after windows.h, which it needs
#include <lm.h>

#include <algorithm>
#include <cstring>

namespace testing_support {

namespace {

// No object stands behind these values; they serve only for comparison in the console and
// WriteFile methods. An unknown selector gives INVALID_HANDLE_VALUE.
HANDLE Fake(DWORD which) {
  switch (which) {
    case STD_INPUT_HANDLE:
      return reinterpret_cast<HANDLE>(0x7001);
    case STD_OUTPUT_HANDLE:
      return reinterpret_cast<HANDLE>(0x7002);
    case STD_ERROR_HANDLE:
      return reinterpret_cast<HANDLE>(0x7003);
  }
  return INVALID_HANDLE_VALUE;
}

std::wstring FromUtf8(const std::string& bytes) {
  // MultiByteToWideChar fails for a length of zero, so empty input is answered before it.
  if (bytes.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring text(size, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), size);
  return text;
}

// Ignores case by ordinal rules, independent of the locale. A length of -1 means the strings are
// read up to their terminating null.
bool SameText(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// Walks the map because its own lookup would be sensitive to case. The returned pointer refers
// into the map and is good only while that entry stays.
template <typename Map>
const std::wstring* Find(const Map& map, const std::wstring& key) {
  for (const auto& [name, value] : map)
    if (SameText(name, key)) return &value;
  return nullptr;
}

// Masks off the other bits a caller may pass, such as PROTECTED_DACL_SECURITY_INFORMATION, which
// name no part to convert.
constexpr SECURITY_INFORMATION kParts = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                        DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION;

std::wstring Sddl(PSECURITY_DESCRIPTOR descriptor, SECURITY_INFORMATION info) {
  wchar_t* text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                            info & kParts, &text, nullptr))
    return L"<invalid>";
  std::wstring result = text;
  LocalFree(text);
  return result;
}

// The descriptor with a NULL DACL (everyone may do everything), freed and made anew: Wine's
// SDDL reader turns NO_ACCESS_CONTROL into an empty DACL, which is the opposite.
PSECURITY_DESCRIPTOR WithNullDacl(PSECURITY_DESCRIPTOR given) {
  SECURITY_DESCRIPTOR absolute;
  InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION);
  PSID owner = nullptr, group = nullptr;
  BOOL defaulted = FALSE;
  GetSecurityDescriptorOwner(given, &owner, &defaulted);
  GetSecurityDescriptorGroup(given, &group, &defaulted);
  SetSecurityDescriptorOwner(&absolute, owner, FALSE);
  SetSecurityDescriptorGroup(&absolute, group, FALSE);
  // Present but null is what makes a NULL DACL; an absent one would be written with FALSE.
  SetSecurityDescriptorDacl(&absolute, TRUE, nullptr, FALSE);
  DWORD size = 0;
  MakeSelfRelativeSD(&absolute, nullptr, &size);
  // LocalAlloc, because this block replaces one that is released with LocalFree.
  PSECURITY_DESCRIPTOR made = LocalAlloc(LMEM_FIXED, size);
  MakeSelfRelativeSD(&absolute, made, &size);
  // Only now may the given descriptor go: owner and group pointed into it until the copy was made.
  LocalFree(given);
  return made;
}

}  // namespace

// Looks first for a binary descriptor, then for SDDL text for this path, then for the SDDL meant
// for other files, and finally asks the real system. The owner, group and DACL pointers given back
// lie inside *descriptor, so they end when the caller frees it.
DWORD AdminDouble::GetNamedSecurityInfoW(const wchar_t* path, SE_OBJECT_TYPE type,
                                         SECURITY_INFORMATION info, PSID* owner, PSID* group,
                                         PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor) {
  for (const auto& [name, whole] : file_descriptors) {
    if (!SameText(name, path) || type != SE_FILE_OBJECT) continue;
    if (info & SACL_SECURITY_INFORMATION) return ERROR_PRIVILEGE_NOT_HELD;
    if (descriptor == nullptr) return ERROR_INVALID_PARAMETER;
    *descriptor = LocalAlloc(LMEM_FIXED, whole.size());
    // The bytes go out unchanged, with even the parts that were not asked for, so a test can
    // supply descriptors that SDDL cannot express.
    std::memcpy(*descriptor, whole.data(), whole.size());
    BOOL present = FALSE, defaulted = FALSE;
    if (owner) GetSecurityDescriptorOwner(*descriptor, owner, &defaulted);
    if (group) GetSecurityDescriptorGroup(*descriptor, group, &defaulted);
    if (dacl) GetSecurityDescriptorDacl(*descriptor, &present, dacl, &defaulted);
    if (sacl) *sacl = nullptr;
    return ERROR_SUCCESS;
  }
  const std::wstring* given = Find(file_security, path);
  // An empty default counts as not set, and such paths go to the real system.
  if (given == nullptr && !other_files_security.empty()) given = &other_files_security;
  if (given == nullptr || type != SE_FILE_OBJECT)
    return RealAdminApi::GetNamedSecurityInfoW(path, type, info, owner, group, dacl, sacl,
                                               descriptor);
  // Reading a SACL takes a privilege, so the double answers as for a caller without it.
  if (info & SACL_SECURITY_INFORMATION) return ERROR_PRIVILEGE_NOT_HELD;
  if (descriptor == nullptr) return ERROR_INVALID_PARAMETER;
  // Through SDDL and back with only the parts asked for: a part not asked for is not there.
  PSECURITY_DESCRIPTOR full = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(given->c_str(), SDDL_REVISION_1, &full,
                                                            nullptr))
    return ERROR_INVALID_PARAMETER;
  // Asking for the owner alone turns "O:BAD:(A;;FA;;;BA)" into "O:BA", so a caller that forgot to
  // request the DACL finds none.
  const std::wstring asked = Sddl(full, info);
  LocalFree(full);
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(asked.c_str(), SDDL_REVISION_1,
                                                            descriptor, nullptr))
    return ERROR_INVALID_PARAMETER;
  // The original text is searched because the way through SDDL may already have turned the NULL
  // DACL into an empty one.
  if ((info & DACL_SECURITY_INFORMATION) &&
      given->find(L"D:NO_ACCESS_CONTROL") != std::wstring::npos)
    *descriptor = WithNullDacl(*descriptor);
  BOOL present = FALSE, defaulted = FALSE;
  if (owner) {
    *owner = nullptr;
    GetSecurityDescriptorOwner(*descriptor, owner, &defaulted);
  }
  if (group) {
    *group = nullptr;
    GetSecurityDescriptorGroup(*descriptor, group, &defaulted);
  }
  if (dacl) {
    *dacl = nullptr;
    // The present flag is not passed on: a missing DACL and a NULL DACL both leave *dacl null.
    GetSecurityDescriptorDacl(*descriptor, &present, dacl, &defaulted);
  }
  if (sacl) *sacl = nullptr;
  return ERROR_SUCCESS;
}

// Creates the key for real and remembers the access requested for its handle, which
// RegGetKeySecurity and RegSetKeySecurity check later.
LSTATUS AdminDouble::RegCreateKeyExW(HKEY root, const wchar_t* path, DWORD options, REGSAM access,
                                     HKEY* key) {
  const LSTATUS status = RealAdminApi::RegCreateKeyExW(root, path, options, access, key);
  if (status == ERROR_SUCCESS) key_access[*key] = access;
  return status;
}

LSTATUS AdminDouble::RegOpenKeyExW(HKEY root, const wchar_t* path, DWORD options, REGSAM access,
                                   HKEY* key) {
  const LSTATUS status = RealAdminApi::RegOpenKeyExW(root, path, options, access, key);
  // Assignment, not insertion: the system may reuse the value of a closed handle, and the newest
  // opening must count.
  if (status == ERROR_SUCCESS) key_access[*key] = access;
  return status;
}

LSTATUS AdminDouble::RegGetKeySecurity(HKEY key, SECURITY_INFORMATION info,
                                       PSECURITY_DESCRIPTOR descriptor, DWORD* size) {
  const auto opened = key_access.find(key);
  const REGSAM needed = info & SACL_SECURITY_INFORMATION ? ACCESS_SYSTEM_SECURITY : READ_CONTROL;
  // A handle not opened through this double is refused as well. With KEY_READ, which includes
  // READ_CONTROL, the DACL can be read but the SACL cannot.
  if (opened == key_access.end() || (opened->second & needed) != needed) return ERROR_ACCESS_DENIED;
  return RealAdminApi::RegGetKeySecurity(key, info, descriptor, size);
}

LSTATUS AdminDouble::RegSetKeySecurity(HKEY key, SECURITY_INFORMATION info,
                                       PSECURITY_DESCRIPTOR descriptor) {
  const auto opened = key_access.find(key);
  // Rights add up over the requested parts: setting owner and DACL together needs both WRITE_OWNER
  // and WRITE_DAC, and KEY_WRITE contains neither.
  REGSAM needed = 0;
  if (info & (DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION |
              UNPROTECTED_DACL_SECURITY_INFORMATION))
    needed |= WRITE_DAC;
  if (info & (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION)) needed |= WRITE_OWNER;
  if (info & SACL_SECURITY_INFORMATION) needed |= ACCESS_SYSTEM_SECURITY;
  if (opened == key_access.end() || (opened->second & needed) != needed) return ERROR_ACCESS_DENIED;
  // Noted before the real call, so an attempt that the registry itself rejects is still listed,
  // while one refused above is not.
  key_security_set.push_back({info, Sddl(descriptor, info)});
  return RealAdminApi::RegSetKeySecurity(key, info, descriptor);
}

// Serves names listed in account_sids, whose values must be valid SID strings. Follows the usual
// two calls: one that reports the sizes, one that fills the buffers.
BOOL AdminDouble::LookupAccountNameW(const wchar_t* system, const wchar_t* name, PSID sid,
                                     DWORD* sid_size, wchar_t* domain, DWORD* domain_size,
                                     SID_NAME_USE* use) {
  const std::wstring* known = Find(account_sids, name);
  if (known == nullptr)
    return RealAdminApi::LookupAccountNameW(system, name, sid, sid_size, domain, domain_size, use);
  PSID made = nullptr;
  ConvertStringSidToSidW(known->c_str(), &made);
  const DWORD needed = GetLengthSid(made);
  const std::wstring whole = name;
  // The domain is the text before the first backslash, or empty if the name has none.
  const std::wstring domain_name =
      whole.substr(0, whole.find(L'\\') == std::wstring::npos ? 0 : whole.find(L'\\'));
  // For "BUILTIN\Users" the domain has 7 characters, so the buffer needs 8. On success the size
  // reported is 7, without the null; on failure it is 8, with it.
  const bool fits = *sid_size >= needed && *domain_size > domain_name.size();
  if (fits) {
    CopySid(*sid_size, sid, made);
    domain_name.copy(domain, domain_name.size());
    domain[domain_name.size()] = L'\0';
    *use = SidTypeWellKnownGroup;
  }
  LocalFree(made);
  *sid_size = needed;
  *domain_size = static_cast<DWORD>(domain_name.size() + (fits ? 0 : 1));
  if (!fits) SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return fits ? TRUE : FALSE;
}

// The reverse lookup, by the SID's string form in user_names. A SID that cannot be converted
// leaves the text empty.
BOOL AdminDouble::LookupAccountSidW(const wchar_t* system, PSID sid, wchar_t* name,
                                    DWORD* name_size, wchar_t* domain, DWORD* domain_size,
                                    SID_NAME_USE* use) {
  wchar_t* text = nullptr;
  std::wstring sid_text;
  if (ConvertSidToStringSidW(sid, &text)) {
    sid_text = text;
    LocalFree(text);
  }
  const std::wstring* known = Find(user_names, sid_text);
  if (known == nullptr)
    return RealAdminApi::LookupAccountSidW(system, sid, name, name_size, domain, domain_size, use);
  const size_t slash = known->find(L'\\');
  const std::wstring domain_part = known->substr(0, slash), name_part = known->substr(slash + 1);
  if (*name_size <= name_part.size() || *domain_size <= domain_part.size()) {
    *name_size = static_cast<DWORD>(name_part.size() + 1);
    *domain_size = static_cast<DWORD>(domain_part.size() + 1);
    // Both sizes are already updated to include the null, so the caller can allocate and repeat
    // the call.
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  wcscpy(name, name_part.c_str());
  wcscpy(domain, domain_part.c_str());
  *name_size = static_cast<DWORD>(name_part.size());
  *domain_size = static_cast<DWORD>(domain_part.size());
  *use = SidTypeUser;
  return TRUE;
}

// Answers for users whose full name is a value in user_names and passes others to the real system.
// max_length plays no part: the groups come back in a single call.
DWORD AdminDouble::NetUserGetLocalGroups(const wchar_t* server, const wchar_t* user, DWORD level,
                                         DWORD flags, BYTE** buffer, DWORD max_length,
                                         DWORD* read, DWORD* total) {
  bool ours = false;
  for (const auto& [sid, name] : user_names) ours = ours || SameText(name, user);
  if (!ours)
    return RealAdminApi::NetUserGetLocalGroups(server, user, level, flags, buffer, max_length,
                                               read, total);
  if (level != 0) return ERROR_INVALID_LEVEL;
  // LG_INCLUDE_INDIRECT is accepted but does not alter the result; the listed groups are returned
  // as they are.
  if (flags & ~static_cast<DWORD>(LG_INCLUDE_INDIRECT)) return ERROR_INVALID_PARAMETER;
  *buffer = nullptr;
  *read = *total = 0;
  std::vector<std::wstring> groups;
  bool found = false;
  for (const auto& [name, listed] : local_groups)
    if (SameText(name, user)) {
      groups = listed;
      found = true;
    }
  // A known user without an entry in local_groups is an error, whereas one with an empty list
  // succeeds with zero groups. Tests can thus produce both cases.
  if (!found) return NERR_UserNotFound;
  // One allocation, as the system makes it: the entries, then their names.
  size_t size = groups.size() * sizeof(LOCALGROUP_USERS_INFO_0);
  // With 8-byte pointers, "Users" and "Guests" take 2 * 8 bytes for the entries and (6 + 7) * 2
  // for the names, 42 in total.
  for (const auto& group : groups) size += (group.size() + 1) * sizeof(wchar_t);
  void* made = nullptr;
  // The caller releases the result with NetApiBufferFree, so it has to come from the matching
  // allocator.
  if (NetApiBufferAllocate(static_cast<DWORD>(size), &made) != NERR_Success) return ERROR_OUTOFMEMORY;
  auto* entries = static_cast<LOCALGROUP_USERS_INFO_0*>(made);
  // The names begin right behind the last entry; the entries point into this same block, and one
  // free releases both.
  auto* names = reinterpret_cast<wchar_t*>(entries + groups.size());
  for (size_t index = 0; index < groups.size(); ++index) {
    entries[index].lgrui0_name = names;
    wcscpy(names, groups[index].c_str());
    names += groups[index].size() + 1;
  }
  *buffer = static_cast<BYTE*>(made);
  *read = *total = static_cast<DWORD>(groups.size());
  return NERR_Success;
}

HANDLE AdminDouble::GetStdHandle(DWORD which) { return Fake(which); }

BOOL AdminDouble::GetConsoleMode(HANDLE console, DWORD* mode) {
  // A handle other than the input one is judged by output_is_console, so standard output and
  // standard error share one setting.
  const bool is_console = console == Fake(STD_INPUT_HANDLE) ? input_is_console : output_is_console;
  if (!is_console) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *mode = console == Fake(STD_INPUT_HANDLE) ? input_mode : 0;
  return TRUE;
}

// The modes set for input are kept in order for the test to check, for instance that echo was
// switched back on. input_mode stays as it was, so GetConsoleMode goes on reporting the configured
// mode.
BOOL AdminDouble::SetConsoleMode(HANDLE console, DWORD mode) {
  if (console == Fake(STD_INPUT_HANDLE)) input_modes.push_back(mode);
  return TRUE;
}

BOOL AdminDouble::WriteConsoleW(HANDLE, const wchar_t* text, DWORD length, DWORD* written) {
  console_text.append(text, length);
  *written = length;
  return TRUE;
}

// Hands out at most length characters. If "yes\r\n" was typed and the buffer holds 3, the first
// read gets "yes" and the next "\r\n". Once the input is used up, a read succeeds with zero
// characters.
BOOL AdminDouble::ReadConsoleW(HANDLE, wchar_t* buffer, DWORD length, DWORD* read) {
  const DWORD count = static_cast<DWORD>(std::min<size_t>(typed.size(), length));
  typed.copy(buffer, count);
  typed.erase(0, count);  // what was read is gone from the input, as on a console
  *read = count;
  return TRUE;
}

// Collects what goes to the two standard streams as raw bytes; writes to other handles really
// happen.
BOOL AdminDouble::WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written) {
  const char* bytes = static_cast<const char*>(data);
  if (file == Fake(STD_OUTPUT_HANDLE))
    out_bytes.append(bytes, size);
  else if (file == Fake(STD_ERROR_HANDLE))
    err_bytes.append(bytes, size);
  else
    return RealAdminApi::WriteFile(file, data, size, written);
  *written = size;
  return TRUE;
}

namespace {

const HANDLE kApplicationLog = reinterpret_cast<HANDLE>(0x7100);

// One record laid out as the event log hands it out: the header, source and computer names,
// the strings, padding to a DWORD, and the length again at the end.
std::vector<BYTE> RecordBytes(const EventLogDouble::Entry& entry, DWORD number) {
  // The nulls are appended explicitly because readers find the computer name behind the terminator
  // of the source name.
  std::wstring names = entry.source + L'\0' + L"HOST" + L'\0';
  std::wstring strings;
  for (const auto& insert : entry.inserts) strings += insert + L'\0';
  const DWORD strings_at =
      static_cast<DWORD>(sizeof(EVENTLOGRECORD) + names.size() * sizeof(wchar_t));
  DWORD length = static_cast<DWORD>(strings_at + strings.size() * sizeof(wchar_t));
  // With source "App" the names take 18 bytes after the 56-byte header, so the strings start at
  // 74. One insert "a" adds 4, making 78, which is rounded up to 80; the closing length brings the
  // record to 84.
  length = (length + 3) / 4 * 4 + sizeof(DWORD);
  std::vector<BYTE> bytes(length, 0);
  EVENTLOGRECORD header = {};
  header.Length = length;
  header.Reserved = 0x654c664c;  // "LfLe"
  header.RecordNumber = number;
  header.TimeGenerated = header.TimeWritten = entry.time;
  header.EventID = entry.id;
  header.EventType = entry.type;
  header.NumStrings = static_cast<WORD>(entry.inserts.size());
  header.StringOffset = strings_at;
  // Both offsets point at the closing length, and the SID and data lengths stay zero: the record
  // has neither.
  header.UserSidOffset = header.DataOffset = length - sizeof(DWORD);
  memcpy(bytes.data(), &header, sizeof header);
  memcpy(bytes.data() + sizeof header, names.data(), names.size() * sizeof(wchar_t));
  memcpy(bytes.data() + strings_at, strings.data(), strings.size() * sizeof(wchar_t));
  memcpy(bytes.data() + length - sizeof(DWORD), &length, sizeof length);
  return bytes;
}

}  // namespace

HANDLE EventLogDouble::OpenEventLogW(const wchar_t* server, const wchar_t* source) {
  // An unknown log name opens the Application log, as on Windows.
  if (server != nullptr || source == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  ++open_logs;
  // There is one read position for the double, not one per handle, so opening again also rewinds a
  // log that is already open.
  next_ = 0;
  return kApplicationLog;
}

BOOL EventLogDouble::ReadEventLogW(HANDLE log, DWORD flags, DWORD, void* buffer, DWORD size,
                                   DWORD* read, DWORD* needed) {
  // Noted before the checks, so the sizes of failed calls are listed too.
  buffer_sizes.push_back(size);
  // Exactly one flag of each pair must be set. With both or neither, the masked value equals no
  // single flag and the call is rejected below.
  const DWORD how = flags & (EVENTLOG_SEQUENTIAL_READ | EVENTLOG_SEEK_READ);
  const DWORD way = flags & (EVENTLOG_FORWARDS_READ | EVENTLOG_BACKWARDS_READ);
  if (log != kApplicationLog || open_logs == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if ((how != EVENTLOG_SEQUENTIAL_READ && how != EVENTLOG_SEEK_READ) ||
      (way != EVENTLOG_FORWARDS_READ && way != EVENTLOG_BACKWARDS_READ) || size > 0x7FFFF ||
      read == nullptr || needed == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *read = *needed = 0;
  // Reaching the end is an error code, not a successful read of zero bytes; an empty log gives it
  // on the first read.
  if (next_ >= entries.size()) {
    SetLastError(ERROR_HANDLE_EOF);
    return FALSE;
  }
  auto* out = static_cast<BYTE*>(buffer);
  while (next_ < entries.size()) {
    // Of three entries, a backwards read starts with index 2, which is record number 3. Numbers
    // follow the position in entries, starting at 1, whatever the direction.
    const size_t index = way == EVENTLOG_BACKWARDS_READ ? entries.size() - 1 - next_ : next_;
    const auto bytes = RecordBytes(entries[index], static_cast<DWORD>(index + 1));
    if (*read + bytes.size() > size) {
      // Only whole records are handed out. If some already fit, the call succeeds with those and
      // the next call starts at this one. If not even the first fits, its size is reported and the
      // position stays, so a retry with a larger buffer gets it.
      if (*read > 0) break;
      *needed = static_cast<DWORD>(bytes.size());
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    memcpy(out + *read, bytes.data(), bytes.size());
    *read += static_cast<DWORD>(bytes.size());
    ++next_;
  }
  return TRUE;
}

BOOL EventLogDouble::CloseEventLog(HANDLE log) {
  if (log != kApplicationLog || open_logs == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Counting lets a test see from open_logs whether each opening was matched by a close.
  --open_logs;
  return TRUE;
}

// The bytes are decoded only here, over the whole output, so a UTF-8 character split between two
// writes still comes out right.
std::wstring AdminDouble::Err() const { return FromUtf8(err_bytes); }
std::wstring AdminDouble::Out() const { return FromUtf8(out_bytes); }

LONG AdminDouble::RtlGetVersion(OSVERSIONINFOW* info) {
  if (!system_version) return RealAdminApi::RtlGetVersion(info);
  // As documented: the size member says which structure the caller gave.
  if (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW) &&
      info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW))
    return static_cast<LONG>(0xC000000DL);  // STATUS_INVALID_PARAMETER
  // Only these four members are filled in; the rest of the caller's structure keeps its contents.
  info->dwMajorVersion = system_version->major;
  info->dwMinorVersion = system_version->minor;
  info->dwBuildNumber = system_version->build;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  return 0;
}

}  // namespace testing_support

namespace testing_support {

// Takes over only deletions at restart, which are the delay flag with a null target. Other moves
// are carried out for real.
BOOL AdminDouble::MoveFileExW(const wchar_t* existing, const wchar_t* target, DWORD flags) {
  if (!(flags & MOVEFILE_DELAY_UNTIL_REBOOT) || target != nullptr)
    return RealAdminApi::MoveFileExW(existing, target, flags);
  // Checked before the path, so a caller without elevation gets access denied even for a missing
  // file.
  if (!token_elevated) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (::GetFileAttributesW(existing) == INVALID_FILE_ATTRIBUTES) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  // Nothing is deleted now; the order of the calls is kept because RestartLeaves depends on it.
  restart_deletions.push_back(existing);
  return TRUE;
}

namespace {

// Every path in the folder (itself last), as the file system holds them now.
void PathsIn(const std::wstring& folder, std::vector<std::wstring>& paths) {
  WIN32_FIND_DATAW found = {};
  const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      // In a do-while loop, continue still evaluates the condition, so the search moves on to the
      // next name.
      if (name == L"." || name == L"..") continue;
      // Links to folders are listed but not entered, as their contents lie elsewhere and a link to
      // a parent would never end.
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
          !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        PathsIn(folder + L"\\" + name, paths);
      else
        paths.push_back(folder + L"\\" + name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  paths.push_back(folder);
}

// The backslash check separates children from names that merely begin alike: "C:\a\b" is under
// "C:\a", but "C:\ab" is not, and neither is the folder itself.
bool Under(const std::wstring& path, const std::wstring& folder) {
  return path.size() > folder.size() && path[folder.size()] == L'\\' &&
         _wcsnicmp(path.c_str(), folder.c_str(), folder.size()) == 0;
}

}  // namespace

// Works out which paths in the folder would remain after a restart, without touching the disk. A
// folder that does not exist now gives an empty list.
std::vector<std::wstring> AdminDouble::RestartLeaves(const std::wstring& folder) const {
  std::vector<std::wstring> left;
  if (::GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) return left;
  PathsIn(folder, left);
  // Deletions are replayed in the order they were requested. For a folder f with one file, f\a
  // then f leaves nothing, but f then f\a leaves f, since it was not yet empty at its turn.
  for (const auto& deletion : restart_deletions) {
    const auto at = std::find_if(left.begin(), left.end(), [&](const std::wstring& path) {
      return _wcsicmp(path.c_str(), deletion.c_str()) == 0;
    });
    // Skips a path outside the folder, one that has since disappeared, or one already removed by
    // an earlier entry.
    if (at == left.end()) continue;
    const std::wstring path = *at;
    const bool emptied = std::none_of(left.begin(), left.end(), [&](const std::wstring& other) {
      return Under(other, path);
    });
    if (emptied) left.erase(at);  // a folder that still holds something stays
  }
  return left;
}

}  // namespace testing_support
