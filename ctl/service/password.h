// An account's password, read from the console without echo and wiped from memory when done.
// It is never taken from the command line, the environment or a pipe: those leave it in
// scripts, histories and process listings.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace ctl {

class Secret {
 public:
  Secret() = default;
  explicit Secret(std::vector<wchar_t> text) : text_(std::move(text)) {}
  ~Secret() { Wipe(); }
  Secret(Secret&& other) noexcept : text_(std::move(other.text_)) { other.text_.clear(); }
  Secret& operator=(Secret&& other) noexcept {
    if (this != &other) {
      Wipe();
      text_ = std::move(other.text_);  // the buffer moves; no copy of the text is made
      other.text_.clear();
    }
    return *this;
  }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;

  const wchar_t* Get() const { return text_.empty() ? L"" : text_.data(); }  // NUL-terminated
  void Wipe() {
    if (!text_.empty()) SecureZeroMemory(text_.data(), text_.size() * sizeof(wchar_t));
    text_.clear();
  }

 private:
  std::vector<wchar_t> text_;
};

// Asks for the account's password on the console, echo off. Fails with ERROR_INVALID_HANDLE
// when standard input is not a console.
Secret ReadPassword(const std::wstring& account);

}  // namespace ctl
