/*
 * Checks how optional registry values become ServiceOptions by writing them under the Parameters
 * key of a test service and calling ReadServiceOptions. Reads that should fail go through
 * FailureOf, or a try block where a test needs its own Windows double, and are judged by the error
 * code and the one debugger line that names the value. Reads that should succeed are compared
 * field by field. The tests share the fixture's key within one test only, so loops must remove
 * what they wrote before the next case. The last test needs no registry and checks the number
 * ranges directly.
 */
#include "config/service_options.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/optional_values.h"
#include "config/parameters_key.h"
#include "launch/test_env_var.h"
#include "platform/os_error.h"
#include "testing/child_script.h"
#include "testing/os_double.h"
#include "testing/scoped_parameters.h"

namespace {

using config::ReadServiceOptions;
using config::ServiceOptions;

// One service's Parameters key in the real registry, removed again afterwards.
class ServiceOptionsTest : public ::testing::Test {
 protected:
  // The error code and debugger output of a start that the options end; 0 when they read.
  DWORD FailureOf(std::vector<std::wstring>* output = nullptr) {
    // The double lives for this one read and collects its debugger output. A test that needs
    // another double cannot use this helper, because this one would take its place during the
    // read.
    testing_support::OsDouble os;
    platform::ScopedWinApi scope(os);
    try {
      // The options are dropped here. A test that also wants the values has to read a second time
      // after a 0 from this helper.
      ReadServiceOptions(service_);
    } catch (const platform::EOSError& error) {
      // Copied out before returning because the double, and the lines it holds, end with this
      // call. On a successful read the caller's vector is left as it was.
      if (output) *output = os.DebugOutput();
      return error.ErrorCode;
    }
    // A successful read must also be silent, so each expected 0 in the tests checks for stray
    // debugger lines too.
    EXPECT_TRUE(os.DebugOutput().empty());
    return 0;
  }

  // Must stay above parameters_: members are initialised in order of declaration, and parameters_
  // takes this name when it is built.
  std::wstring service_ = testing_support::UniqueName(L"options");
  testing_support::ScopedParameters parameters_{service_};
};

TEST_F(ServiceOptionsTest, MissingKeyOrValuesGiveTheDefaults) {
  const ServiceOptions defaults;
  // The first pass reads before anything has been written; the second has a key that holds only
  // Application, which is not one of the options. Both must give the same defaults.
  for (int with_key = 0; with_key < 2; ++with_key) {
    if (with_key) parameters_.SetText(L"Application", L"app.exe");
    const ServiceOptions options = ReadServiceOptions(service_);
    EXPECT_EQ(options.WorkingDirectory, L"");
    EXPECT_EQ(options.OutputFile, L"");
    EXPECT_EQ(options.ErrorFile, L"");
    EXPECT_EQ(options.OutputRotateBytes, 0u);
    EXPECT_EQ(options.OutputKeepFiles, 5u);
    EXPECT_FALSE(options.StopCtrlC);
    EXPECT_FALSE(options.StopProcessTree);
    EXPECT_EQ(options.StopTimeout, 5000u);
    EXPECT_FALSE(options.StopOnPreshutdown);
    EXPECT_FALSE(options.StopValuesSet);
    EXPECT_FALSE(options.EventLog);
    EXPECT_TRUE(options.ProgramEnvironment.empty());
    EXPECT_FALSE(options.OutputTimestamps);
    EXPECT_EQ(options.OutputRotateMinutes, 0u);
  }
}

TEST_F(ServiceOptionsTest, EveryValueIsTakenAndTextsAreExpanded) {
  // The variable exists only for this test, so the expected D:\logs paths do not depend on the
  // machine. OutputFile is stored as REG_EXPAND_SZ and ErrorFile with SetText's default type, and
  // both are expected expanded.
  launch_test::ScopedEnvVar logs(L"VEXKEPLOW_OPTIONS_TEST_LOGS", L"D:\\logs");
  parameters_.SetText(L"WorkingDirectory", L"C:\\work dir");
  parameters_.SetText(L"OutputFile", L"%VEXKEPLOW_OPTIONS_TEST_LOGS%\\out.log", REG_EXPAND_SZ);
  parameters_.SetText(L"ErrorFile", L"%VEXKEPLOW_OPTIONS_TEST_LOGS%\\err.log");
  parameters_.SetNumber(L"OutputRotateBytes", 1024);
  parameters_.SetNumber(L"OutputKeepFiles", 100);
  parameters_.SetNumber(L"StopCtrlC", 1);
  parameters_.SetNumber(L"StopProcessTree", 1);
  // The highest timeout accepted; the table of unusable values refuses 600001.
  parameters_.SetNumber(L"StopTimeout", 600000);
  parameters_.SetNumber(L"StopOnPreshutdown", 1);
  parameters_.SetNumber(L"EventLog", 1);
  // Two strings, the second with a reference that stays unexpanded here, then the list's end.
  const wchar_t environment[] = L"A=1\0PATH=%PATH%;C:\\tools\0";
  // The size is in bytes and counts both final NULs: the written one ends the second string and
  // the literal's own one ends the list. That is 4 + 20 + 2 = 26 characters, or 52 bytes. An entry
  // starting with a digit from 0 to 7 right after \0 would be swallowed by the octal escape, so
  // such a literal has to be split.
  parameters_.Set(L"ProgramEnvironment", REG_MULTI_SZ, environment, sizeof environment);
  const ServiceOptions options = ReadServiceOptions(service_);
  EXPECT_EQ(options.WorkingDirectory, L"C:\\work dir");
  EXPECT_EQ(options.OutputFile, L"D:\\logs\\out.log");
  EXPECT_EQ(options.ErrorFile, L"D:\\logs\\err.log");
  EXPECT_EQ(options.OutputRotateBytes, 1024u);
  EXPECT_EQ(options.OutputKeepFiles, 100u);
  EXPECT_TRUE(options.StopCtrlC);
  EXPECT_TRUE(options.StopProcessTree);
  EXPECT_EQ(options.StopTimeout, 600000u);
  EXPECT_TRUE(options.StopOnPreshutdown);
  EXPECT_TRUE(options.StopValuesSet);
  EXPECT_TRUE(options.EventLog);
  // The order of the entries is part of the check, since they are applied one after the other.
  // %PATH% stays as written, unlike the variables in the file paths above.
  EXPECT_EQ(options.ProgramEnvironment,
            (std::vector<std::wstring>{L"A=1", L"PATH=%PATH%;C:\\tools"}));

  // Overwrites two values in the same key: a switch may be present and 0, and 100 is the lowest
  // timeout accepted. The new results also show that a later read sees the changed registry.
  parameters_.SetNumber(L"StopCtrlC", 0);
  parameters_.SetNumber(L"StopTimeout", 100);
  EXPECT_FALSE(ReadServiceOptions(service_).StopCtrlC);
  EXPECT_EQ(ReadServiceOptions(service_).StopTimeout, 100u);
}

TEST_F(ServiceOptionsTest, UnusableValuesEndTheStartWithTheirOwnCode) {
  // One value stored alone in the key, with the error code its read must end with.
  struct Case {
    const wchar_t* name;
    DWORD type;
    // Raw bytes, so that a row can hold a wrong length, a missing terminator or a NUL inside a
    // text. Numbers are little-endian: {0xC1, 0x27, 0x09, 0} is 0x000927C1, which is 600001. Text
    // takes two bytes per character.
    std::vector<BYTE> data;
    // 0 marks a row that must read without error. Such rows stand beside refused ones of the same
    // value, to show that the refusal comes from the changed type or bytes and not from the value
    // as such.
    DWORD code;
  } cases[] = {
      {L"StopTimeout", REG_SZ, {'5', 0, 0, 0}, ERROR_DATATYPE_MISMATCH},
      {L"StopTimeout", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}, ERROR_DATATYPE_MISMATCH},
      {L"StopTimeout", REG_DWORD, {99, 0, 0, 0}, ERROR_INVALID_DATA},
      {L"StopTimeout", REG_DWORD, {0xC1, 0x27, 0x09, 0}, ERROR_INVALID_DATA},  // 600001
      {L"StopCtrlC", REG_DWORD, {2, 0, 0, 0}, ERROR_INVALID_DATA},
      {L"StopProcessTree", REG_BINARY, {1, 0, 0, 0}, ERROR_DATATYPE_MISMATCH},
      {L"OutputRotateBytes", REG_DWORD, {0, 0, 0, 0}, ERROR_INVALID_DATA},
      {L"OutputKeepFiles", REG_DWORD, {0, 0, 0, 0}, ERROR_INVALID_DATA},
      {L"OutputKeepFiles", REG_DWORD, {1, 0}, ERROR_DATATYPE_MISMATCH},  // too short
      {L"OutputFile", REG_DWORD, {1, 0, 0, 0}, ERROR_DATATYPE_MISMATCH},
      {L"OutputFile", REG_MULTI_SZ, {'a', 0, 0, 0, 0, 0}, ERROR_DATATYPE_MISMATCH},
      {L"ErrorFile", REG_SZ, {0, 0}, ERROR_INVALID_DATA},
      {L"WorkingDirectory", REG_SZ, {}, ERROR_INVALID_DATA},
      {L"StopOnPreshutdown", REG_DWORD, {2, 0, 0, 0}, ERROR_INVALID_DATA},
      {L"StopOnPreshutdown", REG_SZ, {'1', 0, 0, 0}, ERROR_DATATYPE_MISMATCH},
      {L"EventLog", REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}, ERROR_INVALID_DATA},
      {L"EventLog", REG_BINARY, {1, 0, 0, 0}, ERROR_DATATYPE_MISMATCH},
      {L"ProgramEnvironment", REG_SZ, {'A', 0, '=', 0, 0, 0}, ERROR_DATATYPE_MISMATCH},
      {L"HealthCommand", REG_SZ, {' ', 0, 0, 0}, ERROR_INVALID_DATA},
      {L"HealthCommand", REG_DWORD, {1, 0, 0, 0}, ERROR_DATATYPE_MISMATCH},
      {L"HealthIntervalSeconds", REG_DWORD, {0, 0, 0, 0}, ERROR_INVALID_DATA},
      {L"HealthIntervalSeconds", REG_DWORD, {0x81, 0x51, 0x01, 0}, ERROR_INVALID_DATA},  // 86401
      {L"HealthTimeoutSeconds", REG_DWORD, {0x11, 0x0E, 0, 0}, ERROR_INVALID_DATA},  // 3601
      {L"HealthFailures", REG_DWORD, {101, 0, 0, 0}, ERROR_INVALID_DATA},
      {L"MemoryLimitMB", REG_DWORD, {0, 0, 0, 0}, ERROR_INVALID_DATA},
      {L"StartGateCommand", REG_SZ, {0, 0}, ERROR_INVALID_DATA},
      {L"StartGateTimeoutSeconds", REG_DWORD, {0, 0, 0, 0}, ERROR_INVALID_DATA},
      {L"OutputTimestamps", REG_DWORD, {2, 0, 0, 0}, ERROR_INVALID_DATA},
      {L"OutputRotateMinutes", REG_DWORD, {0, 0, 0, 0}, ERROR_INVALID_DATA},
      {L"OutputRotateMinutes", REG_DWORD, {0xC1, 0x27, 0, 0}, ERROR_INVALID_DATA},  // 10177
      {L"ProcessPriority", REG_SZ, {'h', 0, 'i', 0, 'g', 0, 'h', 0, 0, 0}, 0},  // the reference
      {L"ProcessPriority", REG_EXPAND_SZ, {'h', 0, 'i', 0, 'g', 0, 'h', 0, 0, 0},
       ERROR_DATATYPE_MISMATCH},
      {L"ProcessPriority", REG_DWORD, {0x80, 0, 0, 0}, ERROR_DATATYPE_MISMATCH},
      {L"ProcessPriority", REG_SZ, {'r', 0, 'e', 0, 'a', 0, 'l', 0, 't', 0, 'i', 0, 'm', 0, 'e', 0,
                                    0, 0}, ERROR_INVALID_DATA},
      {L"ProcessPriority", REG_SZ, {'h', 0, 'i', 0, 'g', 0, 'h', 0, 0, 0, 'x', 0, 0, 0},
       ERROR_INVALID_DATA},  // a NUL inside: refused, not read as "high"
      {L"ProcessPriority", REG_SZ, {0, 0}, ERROR_INVALID_DATA},
      {L"ProcessAffinity", REG_SZ, {'0', 0, '-', 0, '1', 0, 0, 0}, 0},
      {L"ProcessAffinity", REG_SZ, {'0', 0, 0, 0, '1', 0, 0, 0}, ERROR_INVALID_DATA},
      {L"ProcessAffinity", REG_SZ, {'6', 0, '4', 0, 0, 0}, ERROR_INVALID_DATA},
      {L"ProcessAffinity", REG_MULTI_SZ, {'1', 0, 0, 0, 0, 0}, ERROR_DATATYPE_MISMATCH},
      {L"SuccessExitCodes", REG_SZ, {'0', 0, ',', 0, '3', 0, 0, 0}, 0},
      {L"SuccessExitCodes", REG_EXPAND_SZ, {'0', 0, ',', 0, '3', 0, 0, 0}, 0},
      {L"SuccessExitCodes", REG_MULTI_SZ, {'0', 0, 0, 0, '3', 0, 0, 0, 0, 0}, 0},
      {L"SuccessExitCodes", REG_MULTI_SZ, {'0', 0, ',', 0, '3', 0, 0, 0, 0, 0},
       ERROR_INVALID_DATA},  // two codes in one string
      {L"SuccessExitCodes", REG_MULTI_SZ, {'0', 0, 0, 0, 0, 0, '3', 0, 0, 0, 0, 0},
       ERROR_INVALID_DATA},  // an empty string inside: refused, not read as "0"
      {L"SuccessExitCodes", REG_SZ, {'0', 0, 0, 0, '3', 0, 0, 0}, ERROR_INVALID_DATA},
      {L"SuccessExitCodes", REG_SZ, {'-', 0, '1', 0, 0, 0}, ERROR_INVALID_DATA},
      {L"SuccessExitCodes", REG_DWORD, {0, 0, 0, 0}, ERROR_DATATYPE_MISMATCH},
      {L"ProgramRestart", REG_DWORD, {2, 0, 0, 0}, ERROR_INVALID_DATA},
      {L"ProgramRestartResetSeconds", REG_DWORD, {0, 0, 0, 0}, ERROR_INVALID_DATA},
      {L"ProgramRestartLimit", REG_DWORD, {0, 0, 0, 0}, ERROR_INVALID_DATA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)) + " type " + std::to_string(c.type));
    // The WorkingDirectory row has no bytes at all and is written as a null pointer with size 0, a
    // value that exists but is empty.
    parameters_.Set(c.name, c.type, c.data.empty() ? nullptr : c.data.data(),
                    static_cast<DWORD>(c.data.size()));
    std::vector<std::wstring> output;
    EXPECT_EQ(FailureOf(&output), c.code);
    // Accepted rows leave no debugger line, so the message checks below do not apply. The value
    // still has to go before the next row.
    if (c.code == 0) {
      parameters_.Remove(c.name);
      continue;
    }
    // Fatal on purpose: the next lines index output[0], which must not happen on an empty vector.
    ASSERT_EQ(output.size(), 1u);
    EXPECT_NE(output[0].find(c.name), std::wstring::npos) << "the message names the value";
    EXPECT_NE(output[0].find(config::ParametersKeyPath(service_)), std::wstring::npos);
    // A bad value left behind would end the reads of later rows as well, and their codes would
    // then say nothing about their own value.
    parameters_.Remove(c.name);
  }
  // With the rows removed the key reads cleanly again, so no row depended on something left over
  // from another.
  EXPECT_EQ(FailureOf(), 0u);
}

TEST_F(ServiceOptionsTest, PriorityAndAffinityAreTakenAsClassAndMask) {
  EXPECT_EQ(ReadServiceOptions(service_).ProcessPriority, 0u) << "absent: left as it is";
  EXPECT_EQ(ReadServiceOptions(service_).ProcessAffinity, 0u);
  parameters_.SetText(L"ProcessPriority", L"below-normal");
  // The blanks around the number are part of the test: the text must be accepted with them and
  // give bit 0, the mask 0x1.
  parameters_.SetText(L"ProcessAffinity", L" 0 ");  // processor 0: on every machine
  const ServiceOptions options = ReadServiceOptions(service_);
  EXPECT_EQ(options.ProcessPriority, static_cast<DWORD>(BELOW_NORMAL_PRIORITY_CLASS));
  EXPECT_EQ(options.ProcessAffinity, 0x1u);
}

// A machine of two processors (0 and 1) in the host's processor group; with system 0, a host
// whose threads span processor groups, for which Windows answers 0 for both masks.
class TwoProcessors : public testing_support::OsDouble {
 public:
  // One bit per processor: 0x3 is processors 0 and 1. A test may change it between reads, and the
  // next call answers with the new value.
  DWORD_PTR system = 0x3;
  BOOL GetProcessAffinityMask(HANDLE process, DWORD_PTR* process_mask,
                              DWORD_PTR* system_mask) override {
    // The real call goes first so that its failure is still passed on; only a successful answer
    // has its two masks replaced.
    if (!RealWinApi::GetProcessAffinityMask(process, process_mask, system_mask)) return FALSE;
    *process_mask = *system_mask = system;
    return TRUE;
  }
};

TEST_F(ServiceOptionsTest, AProcessorTheMachineLacksEndsTheStartAndIsNamed) {
  // Installed by hand, as FailureOf would put its own double in front and the real machine's
  // processors would be seen.
  TwoProcessors os;
  platform::ScopedWinApi scope(os);
  parameters_.SetText(L"ProcessAffinity", L"0-1");
  EXPECT_EQ(ReadServiceOptions(service_).ProcessAffinity, 0x3u);
  // Asks for bits 0, 2 and 3. Processor 0 is there, so the message must name 2, the first one
  // missing, and not simply the first in the list.
  parameters_.SetText(L"ProcessAffinity", L"0,2-3");
  try {
    ReadServiceOptions(service_);
    // Not fatal, so the checks of the debugger output below still run and show more of what went
    // wrong.
    ADD_FAILURE() << "processor 2 was taken";
  } catch (const platform::EOSError& error) {
    EXPECT_EQ(error.ErrorCode, static_cast<DWORD>(ERROR_INVALID_DATA));
  }
  const auto output = os.DebugOutput();
  // The double has been in place since before the accepted read of 0-1, so exactly one line also
  // proves that this read wrote nothing.
  ASSERT_EQ(output.size(), 1u);
  EXPECT_NE(output[0].find(L"ProcessAffinity"), std::wstring::npos) << output[0];
  EXPECT_NE(output[0].find(L"processor 2 is not on this machine (it has 0-1)"), std::wstring::npos)
      << output[0];
  os.system = 0;  // left to SetProcessAffinityMask at the start, not refused for every processor
  // The same text that was refused above is now taken whole: 1 + 4 + 8 = 13, or 0xD.
  EXPECT_EQ(ReadServiceOptions(service_).ProcessAffinity, 0xDu);
}

TEST_F(ServiceOptionsTest, CheckCommandsAreKeptAsStoredAndTheirTuningIsTaken) {
  const ServiceOptions defaults = ReadServiceOptions(service_);
  EXPECT_EQ(defaults.HealthCommand, L"");
  EXPECT_EQ(defaults.HealthIntervalSeconds, 30u);
  EXPECT_EQ(defaults.HealthTimeoutSeconds, 10u);
  EXPECT_EQ(defaults.HealthFailures, 3u);
  EXPECT_EQ(defaults.MemoryLimitMB, 0u);
  EXPECT_EQ(defaults.StartGateCommand, L"");
  EXPECT_EQ(defaults.StartGateTimeoutSeconds, 60u);

  // Set so that an early expansion would show: the stored command would come back with D:\tools in
  // it and no longer equal the text written.
  launch_test::ScopedEnvVar tools(L"VEXKEPLOW_OPTIONS_TEST_TOOLS", L"D:\\tools");
  // Expanded later in the program path only, as Application is: a variable in an argument
  // reaches the command as written.
  const std::wstring health = L"\"%VEXKEPLOW_OPTIONS_TEST_TOOLS%\\ping.exe\" %PORT%";
  parameters_.SetText(L"HealthCommand", health, REG_EXPAND_SZ);
  // 86400 here and 100 failures below are the last values accepted; the table of unusable values
  // refuses 86401 and 101.
  parameters_.SetNumber(L"HealthIntervalSeconds", 86400);
  parameters_.SetNumber(L"HealthTimeoutSeconds", 1);
  parameters_.SetNumber(L"HealthFailures", 100);
  parameters_.SetNumber(L"MemoryLimitMB", 512);
  parameters_.SetText(L"StartGateCommand", L"wait.exe --for db");
  parameters_.SetNumber(L"StartGateTimeoutSeconds", 3600);
  const ServiceOptions options = ReadServiceOptions(service_);
  EXPECT_EQ(options.HealthCommand, health);
  EXPECT_EQ(options.HealthIntervalSeconds, 86400u);
  EXPECT_EQ(options.HealthTimeoutSeconds, 1u);
  EXPECT_EQ(options.HealthFailures, 100u);
  EXPECT_EQ(options.MemoryLimitMB, 512u);
  EXPECT_EQ(options.StartGateCommand, L"wait.exe --for db");
  EXPECT_EQ(options.StartGateTimeoutSeconds, 3600u);
}

// The commands around the stop are taken as stored, like the check commands; a stop command or
// a post-stop command makes the stop show its progress, a post-start command does not.
TEST_F(ServiceOptionsTest, StopCommandAndHooksAreReadAsStored) {
  const ServiceOptions defaults = ReadServiceOptions(service_);
  EXPECT_EQ(defaults.StopCommand, L"");
  EXPECT_EQ(defaults.PostStartCommand, L"");
  EXPECT_EQ(defaults.PostStopCommand, L"");
  EXPECT_EQ(defaults.HookTimeoutSeconds, 30u);
  EXPECT_FALSE(defaults.StopValuesSet);
  // Holds a variable in the program path and one in an argument; both must come back unexpanded.
  const std::wstring stop = L"\"%VEXKEPLOW_OPTIONS_TEST_TOOLS%\\ctl.exe\" stop %MODE%";
  const struct {
    const wchar_t* value;
    bool stop_values;
  } cases[] = {{L"StopCommand", true}, {L"PostStopCommand", true}, {L"PostStartCommand", false}};
  // The key is emptied after each case, which matters for the last one: a StopCommand or
  // PostStopCommand left over would set StopValuesSet, and PostStartCommand could not be seen to
  // leave it false.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.value)));
    parameters_.SetText(c.value, stop, REG_EXPAND_SZ);
    const bool hook = std::wstring(c.value) != L"StopCommand";
    // HookTimeoutSeconds tunes the two hooks, so it is written only with one of them. The
    // StopCommand case leaves it out and expects the default of 30.
    if (hook) parameters_.SetNumber(L"HookTimeoutSeconds", 3600);
    const ServiceOptions options = ReadServiceOptions(service_);
    // Picks the field that belongs to the case's value, so one comparison serves all three
    // commands.
    const std::wstring& read = std::wstring(c.value) == L"StopCommand" ? options.StopCommand
                               : std::wstring(c.value) == L"PostStopCommand"
                                   ? options.PostStopCommand
                                   : options.PostStartCommand;
    EXPECT_EQ(read, stop);
    EXPECT_EQ(options.HookTimeoutSeconds, hook ? 3600u : 30u);
    EXPECT_EQ(options.StopValuesSet, c.stop_values);
    parameters_.DeleteKey();
  }
}

TEST_F(ServiceOptionsTest, TuningWithoutItsCommandEndsTheStart) {
  // HookTimeoutSeconds is listed twice because either hook alone must be enough for it, and
  // HealthIntervalSeconds is paired with MemoryLimitMB because it also sets the period of the
  // memory check.
  struct Case {
    const wchar_t* tuning;
    const wchar_t* enough;  // a value that gives the tuning something to tune
  } cases[] = {
      {L"HealthIntervalSeconds", L"MemoryLimitMB"},
      {L"HealthTimeoutSeconds", L"HealthCommand"},
      {L"HealthFailures", L"HealthCommand"},
      {L"StartGateTimeoutSeconds", L"StartGateCommand"},
      {L"HookTimeoutSeconds", L"PostStartCommand"},
      {L"HookTimeoutSeconds", L"PostStopCommand"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.tuning)));
    // 5 is in range for all of these values, as the second read in the loop shows, so the first
    // read can fail only for want of the command.
    parameters_.SetNumber(c.tuning, 5);
    std::vector<std::wstring> output;
    EXPECT_EQ(FailureOf(&output), static_cast<DWORD>(ERROR_INVALID_DATA));
    ASSERT_EQ(output.size(), 1u);
    EXPECT_NE(output[0].find(c.tuning), std::wstring::npos);
    // MemoryLimitMB is the one partner in the table that is a number; the others are command lines
    // and must be stored as text.
    if (std::wstring(c.enough) == L"MemoryLimitMB")
      parameters_.SetNumber(c.enough, 100);
    else
      parameters_.SetText(c.enough, L"check.exe");
    EXPECT_EQ(FailureOf(), 0u);
    parameters_.DeleteKey();
  }
}

// The dump's tuning needs the folder, and the folder must be there at the start: a dump is due
// when the program is in trouble, too late to hear of a misspelt folder.
TEST_F(ServiceOptionsTest, DumpValuesNeedAnExistingFolder) {
  const ServiceOptions defaults = ReadServiceOptions(service_);
  EXPECT_EQ(defaults.DumpFolder, L"");
  EXPECT_FALSE(defaults.DumpFullMemory);
  EXPECT_EQ(defaults.DumpKeepFiles, 5u);
  for (const wchar_t* tuning : {L"DumpFullMemory", L"DumpKeepFiles"}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(tuning)));
    // 1 is usable both as a switch and as a count, so the missing folder is the only thing left to
    // refuse.
    parameters_.SetNumber(tuning, 1);
    std::vector<std::wstring> output;
    EXPECT_EQ(FailureOf(&output), static_cast<DWORD>(ERROR_INVALID_DATA));
    ASSERT_EQ(output.size(), 1u);
    // The name followed by " of" ties the match to the value being complained about; the bare name
    // could also appear elsewhere in the line.
    EXPECT_NE(output[0].find(std::wstring(tuning) + L" of"), std::wstring::npos) << output[0];
    EXPECT_NE(output[0].find(L"is set without DumpFolder"), std::wstring::npos) << output[0];
    parameters_.DeleteKey();
  }
  wchar_t windows[MAX_PATH] = {};
  // The Windows folder serves as one that surely exists, and the other two paths are built on it.
  // Without it the cases would test something else, so the test stops here.
  ASSERT_NE(GetWindowsDirectoryW(windows, MAX_PATH), 0u);
  const struct {
    std::wstring folder;
    // The code tells the cases apart: a path with nothing there, a path that is a file and not a
    // folder, and 0 for a usable folder.
    DWORD failure;
  } folders[] = {{std::wstring(windows) + L"\\no-such-folder-here", ERROR_FILE_NOT_FOUND},
                 {std::wstring(windows) + L"\\win.ini", ERROR_DIRECTORY},
                 {windows, 0}};
  for (const auto& c : folders) {
    SCOPED_TRACE(testing::PrintToString(c.folder));
    parameters_.SetText(L"DumpFolder", c.folder);
    // Written with the bad folders too, where the read must still complain about DumpFolder. With
    // the good one it shows that the count is taken once the folder is there.
    parameters_.SetNumber(L"DumpKeepFiles", 1000);
    std::vector<std::wstring> output;
    EXPECT_EQ(FailureOf(&output), c.failure);
    if (c.failure != 0) {
      ASSERT_EQ(output.size(), 1u);
      EXPECT_NE(output[0].find(L"DumpFolder of"), std::wstring::npos) << output[0];
      EXPECT_NE(output[0].find(L"not an existing folder"), std::wstring::npos) << output[0];
    } else {
      const ServiceOptions options = ReadServiceOptions(service_);
      EXPECT_EQ(options.DumpFolder, c.folder);
      EXPECT_EQ(options.DumpKeepFiles, 1000u);
      EXPECT_TRUE(options.StopValuesSet) << "the stop shows its progress through the dump";
    }
    parameters_.DeleteKey();
  }
}

TEST_F(ServiceOptionsTest, RestartValuesAndSuccessCodesAreTakenAndTuningNeedsProgramRestart) {
  ServiceOptions options = ReadServiceOptions(service_);
  EXPECT_FALSE(options.ProgramRestart);
  EXPECT_TRUE(options.SuccessExitCodes.empty());
  EXPECT_EQ(options.ProgramRestartDelay, 1000u);
  EXPECT_EQ(options.ProgramRestartMaxDelay, 60000u);
  EXPECT_EQ(options.ProgramRestartResetSeconds, 60u);
  EXPECT_EQ(options.ProgramRestartLimit, 0u);
  parameters_.SetText(L"SuccessExitCodes", L"0, 0x10");
  // A delay of 0 is valid in itself, as the later read proves, so this failure comes only from the
  // missing ProgramRestart. SuccessExitCodes is present as well and must not be the value named,
  // since it works without a restart.
  parameters_.SetNumber(L"ProgramRestartDelay", 0);
  std::vector<std::wstring> output;
  EXPECT_EQ(FailureOf(&output), static_cast<DWORD>(ERROR_INVALID_DATA));
  ASSERT_EQ(output.size(), 1u);
  EXPECT_NE(output[0].find(L"value ProgramRestartDelay of"), std::wstring::npos) << output[0];
  EXPECT_NE(output[0].find(L"is set without ProgramRestart"), std::wstring::npos) << output[0];
  parameters_.SetNumber(L"ProgramRestart", 1);
  parameters_.SetNumber(L"ProgramRestartLimit", 4);
  options = ReadServiceOptions(service_);
  EXPECT_TRUE(options.ProgramRestart);
  EXPECT_EQ(options.ProgramRestartDelay, 0u);
  EXPECT_EQ(options.ProgramRestartLimit, 4u);
  // Covers the blank after the comma and the hexadecimal form: 0x10 is exit code 16.
  EXPECT_EQ(options.SuccessExitCodes, (std::vector<DWORD>{0, 0x10}));
}

// Values for the output files that cannot work without a file, or without a rotation to keep
// files of, end the start with 13 and name the value; with what they need they are taken.
TEST_F(ServiceOptionsTest, OutputValuesWithoutWhatTheyNeedEndTheStart) {
  struct Case {
    // The values written together for one case. The first one names the case in a failure's trace,
    // so the list must not be empty.
    std::vector<std::pair<const wchar_t*, DWORD>> numbers;
    bool with_file;
    const wchar_t* named;  // nullptr: the start goes on
    const wchar_t* problem;
  } cases[] = {
      {{{L"OutputTimestamps", 1}}, false, L"value OutputTimestamps of",
       L"is set without OutputFile or ErrorFile"},
      {{{L"OutputRotateMinutes", 60}}, false, L"value OutputRotateMinutes of",
       L"is set without OutputFile or ErrorFile"},
      {{{L"OutputKeepFiles", 3}}, true, L"value OutputKeepFiles of",
       L"is set without OutputRotateBytes or OutputRotateMinutes"},
      {{{L"OutputKeepFiles", 3}, {L"OutputRotateMinutes", 1440}}, true, nullptr, nullptr},
      {{{L"OutputTimestamps", 1}, {L"OutputRotateMinutes", 10080}}, true, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.numbers[0].first)));
    for (const auto& [name, number] : c.numbers) parameters_.SetNumber(name, number);
    // OutputFile stands for either output file here. The OutputKeepFiles case has it and still
    // fails, which separates a missing rotation from a missing file.
    if (c.with_file) parameters_.SetText(L"OutputFile", L"C:\\logs\\out.log");
    std::vector<std::wstring> output;
    EXPECT_EQ(FailureOf(&output), c.named ? static_cast<DWORD>(ERROR_INVALID_DATA) : 0u);
    if (c.named) {
      ASSERT_EQ(output.size(), 1u);
      EXPECT_NE(output[0].find(c.named), std::wstring::npos) << output[0];
      EXPECT_NE(output[0].find(c.problem), std::wstring::npos) << output[0];
    } else {
      const ServiceOptions options = ReadServiceOptions(service_);
      for (const auto& [name, number] : c.numbers) {
        // The name is a plain pointer; comparing it with a wstring compares the text and not the
        // addresses.
        if (name == std::wstring(L"OutputTimestamps")) {
          EXPECT_TRUE(options.OutputTimestamps);
        } else if (name == std::wstring(L"OutputRotateMinutes")) {
          EXPECT_EQ(options.OutputRotateMinutes, number);
        }
      }
    }
    for (const auto& [name, number] : c.numbers) parameters_.Remove(name);
    // Runs for the cases without a file too. Left in place, the file would give a later case what
    // it is meant to lack.
    parameters_.Remove(L"OutputFile");
  }
}

// A key that the service's account may not read is an error, not "no configuration".
class RefusedKey : public testing_support::OsDouble {
 public:
  // Refuses any key while installed, whatever its name, so the test does not depend on the rights
  // of the account that runs it.
  LSTATUS RegOpenKeyExW(HKEY, const wchar_t*, DWORD, REGSAM, HKEY* key) override {
    *key = nullptr;
    return ERROR_ACCESS_DENIED;
  }
};

TEST_F(ServiceOptionsTest, KeyThatCannotBeReadEndsTheStartAndNamesTheKey) {
  RefusedKey os;
  platform::ScopedWinApi scope(os);
  try {
    ReadServiceOptions(service_);
    // Ends the test at once, since without the exception the checks below have nothing to look at.
    FAIL() << "a refused key must end the start";
  } catch (const platform::EOSError& error) {
    EXPECT_EQ(error.ErrorCode, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  ASSERT_EQ(os.DebugOutput().size(), 1u);
  // No single value is at fault here, so the line must give the whole path with its hive, and
  // below also the system's text for the code, for someone to find the key whose rights are wrong.
  EXPECT_NE(os.DebugOutput()[0].find(L"HKLM\\" + config::ParametersKeyPath(service_)),
            std::wstring::npos);
  EXPECT_NE(os.DebugOutput()[0].find(platform::SystemErrorText(ERROR_ACCESS_DENIED)),
            std::wstring::npos);
}

// CheckNumber answers with an empty string for a usable number and otherwise with the rule it
// breaks. The exact wording is pinned, including that a switch reads "0 or 1" where a wider range
// reads "from 100 to 600000".
TEST(OptionalValues, NumbersAreCheckedAgainstTheirRange) {
  EXPECT_EQ(config::CheckNumber(config::kStopTimeout, 5000), L"");
  EXPECT_EQ(config::CheckNumber(config::kStopTimeout, 50), L"must be REG_DWORD from 100 to 600000");
  EXPECT_EQ(config::CheckNumber(config::kStopCtrlC, 1), L"");
  EXPECT_EQ(config::CheckNumber(config::kStopCtrlC, 2), L"must be REG_DWORD 0 or 1");
}

}  // namespace
