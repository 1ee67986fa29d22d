// A private X display for tests that drive the desktop's pickers and
// clipboard: starts Xvfb on a display number it picks itself, points this
// process (and so every child it starts, brd6.svr included) at it, and
// stops it on destruction. The server ends with the test process also when
// the destructor never runs (a failed assertion in a static, abort, a
// timeout's SIGKILL): a keeper process watches this process's end. Helpers run the X tools of the tests (xdotool,
// xclip) on it. One per test; not thread-safe.
#pragma once

#include <string>
#include <vector>

#include "support/TempDir.h"

namespace support {

class VirtualDisplay {
 public:
  VirtualDisplay();
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // Empty when the display runs; otherwise why it does not (for GTEST_SKIP).
  const std::string& unavailable() const { return unavailable_; }
  // ":N"
  const std::string& name() const { return name_; }

  // True when each program is on PATH.
  static bool installed(const std::vector<std::string>& programs);

  // Runs a program to its end with its output discarded; its exit code, or
  // -1 when it could not run. A program that forks to serve in the
  // background (xclip -i) returns as soon as its first process exits.
  static int run(const std::vector<std::string>& argv);
  // Runs a program and returns its standard output; empty on failure.
  static std::string output(const std::vector<std::string>& argv);

  // The first visible window that `xdotool search` finds with these
  // arguments (e.g. {"--name", "title"}), waiting up to `timeoutMs`; empty
  // when none appeared.
  static std::string waitForWindow(const std::vector<std::string>& searchArgs, int timeoutMs = 15000);
  // Gives the window the keyboard focus (there is no window manager) and
  // sends it the keys, e.g. {"ctrl+l"}.
  static bool sendKeys(const std::string& window, const std::vector<std::string>& keys);
  static bool typeText(const std::string& window, const std::string& text);
  // Sends the keys until the window is gone, as a user presses Return again
  // when a dialog was still loading a folder. False when the window is
  // still there after several tries.
  static bool pressUntilClosed(const std::string& window, const std::vector<std::string>& keys);

  // Types a path into a file dialog's location bar and confirms it.
  static bool enterPath(const std::string& window, const std::string& path);

  // Offers `content` on the clipboard in `target`, as a file manager does
  // when the user copies files, and waits until the clipboard serves it;
  // the owner serves until it is replaced.
  bool offerClipboard(const std::string& target, const std::string& content);

 private:
  // Ends the server and waits until it has gone.
  void stop();

  int keeper_ = -1;  // the keeper's process id
  int lifeFd_ = -1;  // its only writer: the keeper ends the server at its end
  std::string name_;
  std::string unavailable_;
  TempDir dir_;  // the clipboard's content files
};

}  // namespace support
