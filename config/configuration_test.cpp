/*
 * Checks ReadConfiguration against the real registry under HKEY_LOCAL_MACHINE, so the account that
 * runs the tests needs the right to write there. The fixture writes values with plain Windows
 * calls; Read then runs ReadConfiguration with a RegistryWatch in place and gives back an Outcome,
 * to be compared with the value's parts or with the start parameters. RegistryWatch and
 * RefusingRegistry pass calls on to the registry unless told to fail, which brings out failures
 * that are hard to cause with real keys.
 */
#include "config/configuration.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "launch/test_env_var.h"
#include "platform/os_error.h"
#include "testing/child_script.h"
#include "testing/os_double.h"

namespace {

using Bytes = std::vector<BYTE>;

// The UTF-16 units of Text as registry data, with or without a terminating NUL.
Bytes Utf16(const std::wstring& text, bool with_nul = true) {
  // The buffer starts zeroed, so the two bytes that the copy leaves alone are the terminating NUL.
  // For "app.exe" that makes (7 + 1) * 2 = 16 bytes, or 14 without it. NULs inside the text count
  // in size() and are copied too.
  Bytes bytes((text.size() + (with_nul ? 1 : 0)) * sizeof(wchar_t), 0);
  std::memcpy(bytes.data(), text.data(), text.size() * sizeof(wchar_t));
  return bytes;
}

// One extra byte after whole units gives data of odd size: "app.exe -x" without a NUL is 20 bytes,
// and 21 with 'y' added.
Bytes Plus(Bytes bytes, std::initializer_list<BYTE> more) {
  bytes.insert(bytes.end(), more);
  return bytes;
}

// The real registry, watched: what was opened and how, whether every opened key was closed,
// and, on request, a failure of the data read that follows the size query.
class RegistryWatch : public testing_support::OsDouble {
 public:
  LSTATUS RegOpenKeyExW(HKEY root, const wchar_t* path, DWORD options, REGSAM access,
                        HKEY* key) override {
    roots.push_back(root);
    paths.emplace_back(path);
    accesses.push_back(access);
    const LSTATUS status = RealWinApi::RegOpenKeyExW(root, path, options, access, key);
    if (status == ERROR_SUCCESS) ++open_keys;
    return status;
  }
  LSTATUS RegQueryValueExW(HKEY key, const wchar_t* name, DWORD* type, BYTE* data,
                           DWORD* size) override {
    // The size query passes no buffer and still goes through; only reads with a buffer fail, and
    // repeating one gives the same answer.
    if (data != nullptr && fail_data_read) return ERROR_MORE_DATA;
    return RealWinApi::RegQueryValueExW(key, name, type, data, size);
  }
  LSTATUS RegCloseKey(HKEY key) override {
    --open_keys;
    return RealWinApi::RegCloseKey(key);
  }

  bool fail_data_read = false;
  // Opens that worked minus closes: 0 means balanced, above 0 a key left open, below 0 one close
  // too many.
  int open_keys = 0;
  std::vector<HKEY> roots;
  std::vector<std::wstring> paths;
  std::vector<REGSAM> accesses;
};

// The two strings go in as the start parameters and come out as ReadConfiguration left them, so an
// untouched one can be told from one replaced by an empty text.
struct Outcome {
  std::wstring path;
  std::wstring params;
  std::optional<std::string> error;  // the message of a failure without a Windows code
};

class ReadConfigurationTest : public ::testing::Test {
 protected:
  static constexpr wchar_t kStartPath[] = L"start path";
  static constexpr wchar_t kStartParams[] = L" \"start\" \"params\"";

  // Runs after a failed assertion too, and removes the service key with everything below it. The
  // result is not checked: a test that stopped early may have created no key.
  void TearDown() override { ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, ServiceKeyPath().c_str()); }

  std::wstring ServiceKeyPath() const {
    return L"SYSTEM\\CurrentControlSet\\Services\\" + service_;
  }
  std::wstring ParametersPath() const { return ServiceKeyPath() + L"\\Parameters"; }

  void CreateParametersKey() {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, ParametersPath().c_str(), 0, nullptr, 0,
                                KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ::RegCloseKey(key);
  }

  // Writes a value under the Parameters key, creating the key when needed.
  void WriteValue(const wchar_t* name, DWORD type, const Bytes& data) {
    // ASSERT_EQ leaves only this helper when it fails; the calling test goes on.
    ASSERT_EQ(
        ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, ParametersPath().c_str(), name, type,
                          data.empty() ? nullptr : data.data(), static_cast<DWORD>(data.size())),
        ERROR_SUCCESS);
  }

  bool KeyExists(const std::wstring& path) const {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
      return false;
    ::RegCloseKey(key);
    return true;
  }

  // ReadConfiguration over start parameters as ServiceMain leaves them; checks on the way that
  // the Parameters key is opened read-only and closed again on every way out.
  Outcome Read() {
    Outcome outcome{kStartPath, kStartParams, std::nullopt};
    RegistryWatch os;
    os.fail_data_read = fail_data_read_;
    // Declared after os, so it is destroyed first and never outlives the object it was given.
    platform::ScopedWinApi scope(os);
    // Handlers are tried in order, so a failure with a Windows code is caught first and fails the
    // test; any other std::runtime_error becomes outcome.error.
    try {
      config::ReadConfiguration(service_, outcome.path, outcome.params);
    } catch (const platform::EOSError& error) {
      ADD_FAILURE() << "no configuration failure carries a Windows code: " << error.what();
    } catch (const std::runtime_error& error) {
      outcome.error = error.what();
    }
    EXPECT_EQ(os.open_keys, 0) << "a key was left open";
    // Each list must hold exactly one entry: the key is opened once, by its full path. The
    // fixture's own registry calls use the global functions and do not show up here.
    EXPECT_EQ(os.roots, std::vector<HKEY>{HKEY_LOCAL_MACHINE});
    EXPECT_EQ(os.paths, std::vector<std::wstring>{ParametersPath()});
    EXPECT_EQ(os.accesses, std::vector<REGSAM>{KEY_READ});
    return outcome;
  }

  void ExpectStartParametersStand(const Outcome& outcome) {
    EXPECT_EQ(outcome.path, kStartPath);
    EXPECT_EQ(outcome.params, kStartParams);
  }

  std::wstring service_ = testing_support::UniqueName(L"launch");
  bool fail_data_read_ = false;
};

TEST_F(ReadConfigurationTest, StringValueReplacesStartParameters) {
  // The folder's space shows the order of the steps. The text is split first, at the space after
  // app.exe, and then the path alone is expanded to D:\tools dir\app.exe. Expanding first would
  // end the path at D:\tools and change the parameters as well.
  launch_test::ScopedEnvVar dir(L"VEXKEPLOW_LAUNCH_TEST_DIR", L"D:\\tools dir");
  const std::wstring quoted = L"\"C:\\Program Files\\App\\app.exe\" -a -b";
  const std::wstring expanding =
      L"%VEXKEPLOW_LAUNCH_TEST_DIR%\\app.exe %VEXKEPLOW_LAUNCH_TEST_DIR%";
  // A text with a NUL inside needs its length spelled out, or the string would end at that NUL:
  // "app.exe -x", the NUL and "-y z" are 10 + 1 + 4 = 15 units. What follows the first NUL must
  // not show up in the path or the parameters.
  struct Case {
    const char* name;
    DWORD type;
    Bytes data;
    const wchar_t* path;
    const wchar_t* params;
  } cases[] = {
      {"REG_SZ", REG_SZ, Utf16(quoted), L"C:\\Program Files\\App\\app.exe", L"-a -b"},
      {"REG_EXPAND_SZ", REG_EXPAND_SZ, Utf16(quoted), L"C:\\Program Files\\App\\app.exe", L"-a -b"},
      {"REG_SZ with a reference", REG_SZ, Utf16(expanding), L"D:\\tools dir\\app.exe",
       L"%VEXKEPLOW_LAUNCH_TEST_DIR%"},
      {"REG_EXPAND_SZ with a reference", REG_EXPAND_SZ, Utf16(expanding), L"D:\\tools dir\\app.exe",
       L"%VEXKEPLOW_LAUNCH_TEST_DIR%"},
      {"path alone: no parameters, even over start parameters", REG_SZ, Utf16(L"app.exe"),
       L"app.exe", L""},
      {"only separators", REG_SZ, Utf16(L" \t\r\n "), L"", L""},
      {"no terminating NUL", REG_SZ, Utf16(L"app.exe -x", false), L"app.exe", L"-x"},
      {"no terminating NUL, odd last byte", REG_SZ, Plus(Utf16(L"app.exe -x", false), {'y'}),
       L"app.exe", L"-x"},
      {"odd last byte after the NUL", REG_EXPAND_SZ, Plus(Utf16(L"app.exe -x"), {'y'}), L"app.exe",
       L"-x"},
      {"inner NUL", REG_SZ, Utf16(std::wstring(L"app.exe -x\0-y z", 15)), L"app.exe", L"-x"},
      {"inner NUL, none at the end", REG_SZ, Utf16(std::wstring(L"a.exe\0b.exe", 11), false),
       L"a.exe", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteValue(L"Application", c.type, c.data);
    const Outcome outcome = Read();
    EXPECT_EQ(outcome.error, std::nullopt);
    EXPECT_EQ(outcome.path, c.path);
    EXPECT_EQ(outcome.params, c.params);
  }
}

// Size is checked before type: data under two bytes counts as an empty text, so a REG_DWORD of one
// byte reports the empty command line and not its type. A text of separators only, as in the test
// above, is no error, but a text that starts with a NUL is.
TEST_F(ReadConfigurationTest, UnusableValueFailsWithoutCodeAndChangesNothing) {
  const std::string invalid_type = "Invalid data type for 'Application'";
  const std::string empty = "Empty command line";
  struct Case {
    const char* name;
    DWORD type;
    Bytes data;
    std::string error;
  } cases[] = {
      {"REG_DWORD", REG_DWORD, {1, 0, 0, 0}, invalid_type},
      {"REG_QWORD", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}, invalid_type},
      {"REG_MULTI_SZ", REG_MULTI_SZ, Plus(Utf16(L"app.exe"), {0, 0}), invalid_type},
      {"REG_BINARY", REG_BINARY, Utf16(L"app.exe"), invalid_type},
      {"REG_NONE", REG_NONE, Utf16(L"app.exe"), invalid_type},
      {"empty REG_SZ", REG_SZ, Utf16(L""), empty},
      {"REG_SZ without data", REG_SZ, {}, empty},
      {"REG_SZ of one byte", REG_SZ, {'a'}, empty},
      {"REG_EXPAND_SZ starting with NUL", REG_EXPAND_SZ, Utf16(std::wstring(L"\0app.exe", 8)),
       empty},
      {"REG_BINARY without data: too short for any type", REG_BINARY, {}, empty},
      {"REG_DWORD of one byte", REG_DWORD, {1}, empty},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteValue(L"Application", c.type, c.data);
    const Outcome outcome = Read();
    EXPECT_EQ(outcome.error, c.error);
    ExpectStartParametersStand(outcome);
  }
}

TEST_F(ReadConfigurationTest, MissingKeyLeavesStartParametersAndCreatesNothing) {
  ExpectStartParametersStand(Read());
  // Reading must not create the key it looks for, neither the service key nor Parameters below it.
  EXPECT_FALSE(KeyExists(ServiceKeyPath()));

  // 16 is the size in bytes: seven characters and the NUL, two bytes each.
  ASSERT_EQ(::RegSetKeyValueW(HKEY_LOCAL_MACHINE, ServiceKeyPath().c_str(), L"Application", REG_SZ,
                              Utf16(L"app.exe").data(), 16),
            ERROR_SUCCESS);
  ExpectStartParametersStand(Read());  // a value beside Parameters is not the configuration
  EXPECT_FALSE(KeyExists(ParametersPath()));
}

TEST_F(ReadConfigurationTest, MissingValueLeavesStartParameters) {
  CreateParametersKey();
  ExpectStartParametersStand(Read());
  WriteValue(L"Other", REG_SZ, Utf16(L"app.exe -x"));
  WriteValue(L"", REG_SZ, Utf16(L"app.exe -x"));  // the key's default value
  ExpectStartParametersStand(Read());
}

TEST_F(ReadConfigurationTest, FailedDataReadFailsWithoutCode) {
  WriteValue(L"Application", REG_SZ, Utf16(L"app.exe -x"));
  // The size query succeeds and the read after it fails. The registry's code is dropped here: the
  // caller gets a std::runtime_error with a text, unlike a refusal of the first query.
  fail_data_read_ = true;
  const Outcome outcome = Read();
  EXPECT_EQ(outcome.error, "Failed to get data for 'Application'");
  ExpectStartParametersStand(outcome);
}

// The registry refusing the key or the value (as for an account without read access) is not
// "no configuration": the start ends with the registry's code, and the output names the key.
class RefusingRegistry : public testing_support::OsDouble {
 public:
  LSTATUS RegOpenKeyExW(HKEY root, const wchar_t* path, DWORD options, REGSAM access,
                        HKEY* key) override {
    if (refuse_open != 0) return refuse_open;
    return RealWinApi::RegOpenKeyExW(root, path, options, access, key);
  }
  LSTATUS RegQueryValueExW(HKEY key, const wchar_t* name, DWORD* type, BYTE* data,
                           DWORD* size) override {
    // Applies to the size query already, so ReadConfiguration never gets as far as the data.
    if (refuse_query != 0) return refuse_query;
    return RealWinApi::RegQueryValueExW(key, name, type, data, size);
  }
  // A nonzero status is returned without asking the registry; 0, which is ERROR_SUCCESS, lets the
  // call through.
  LSTATUS refuse_open = 0, refuse_query = 0;
};

TEST_F(ReadConfigurationTest, RefusedKeyOrValueEndsTheStartWithTheRegistryCode) {
  WriteValue(L"Application", REG_SZ, Utf16(L"app.exe -x"));
  struct Case {
    const char* name;
    LSTATUS open, query;
  } cases[] = {
      {"key refused", ERROR_ACCESS_DENIED, 0},
      {"value refused", 0, ERROR_ACCESS_DENIED},
      {"value unreadable", 0, ERROR_INVALID_HANDLE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RefusingRegistry os;
    os.refuse_open = c.open;
    os.refuse_query = c.query;
    std::wstring path = kStartPath, params = kStartParams;
    {
      platform::ScopedWinApi scope(os);
      try {
        config::ReadConfiguration(service_, path, params);
        ADD_FAILURE() << "the start went on";
      } catch (const platform::EOSError& error) {
        EXPECT_EQ(error.ErrorCode, static_cast<DWORD>(c.open ? c.open : c.query));
      }
    }
    EXPECT_EQ(path, kStartPath);
    EXPECT_EQ(params, kStartParams);
    const auto output = os.DebugOutput();
    ASSERT_EQ(output.size(), 1u);
    EXPECT_NE(output[0].find(L"HKLM\\" + ParametersPath()), std::wstring::npos) << output[0];
  }
}

}  // namespace
