// The few points in which the hosts' command handlers differ: what init
// answers and how often it applies, which commands apply a configuration
// they carry, whether del_folder is a command, whether check_file traces,
// whether new file records take the configured block size, and whether init
// must lock the settings record. A plain value, copied into each page
// controller; the named factories below are the hosts' policies.
#pragma once

#include <mutex>
#include <string>
#include <utility>

struct HostPolicy {
  // "browser" of load_complete: "edge", "ie32", "ie64" or "chr".
  std::string browser = "edge";
  // init applies only while no command of the page has been handled
  // (initDone); otherwise at every init that carries a configuration.
  bool initOnce = true;
  // open_folders, paste_files, add_file and add_folder run init with their
  // own message before their own work.
  bool initFirst = true;
  // del_folder is in the command table; otherwise an unknown name.
  bool delFolder = true;
  // check_file writes its developer trace.
  bool traceCheckFile = true;
  // init checks the type of the configuration's "edge" "visible" member
  // (the local server's console window).
  bool readEdgeVisible = true;
  // A new file record (add_file, the pickers, the clipboard, a drop) starts
  // with the settings' RangeSize as its block size; otherwise with 0.
  bool recordBlockSize = false;
  // Where jobs may read the settings record while a later init writes it
  // (one record per process), the lock init writes it under; jobs copy it
  // under the same lock (UploadHost::copySettings). Borrowed.
  std::mutex* settingsLock = nullptr;

  // The local server's handlers.
  static HostPolicy edge() { return HostPolicy(); }

  // The COM control's: "ie32" or "ie64", and the check_file trace of its
  // width. The in-process session sets settingsLock.
  static HostPolicy control(std::string browser, bool traceCheckFile) {
    HostPolicy policy = inProcess(std::move(browser));
    policy.traceCheckFile = traceCheckFile;
    return policy;
  }

  // The plug-in's: no del_folder command.
  static HostPolicy plugin() {
    HostPolicy policy = inProcess("chr");
    policy.delFolder = false;
    return policy;
  }

 private:
  // What the control and the plug-in share: one settings record per
  // process, written by every init, and no init run by other commands.
  static HostPolicy inProcess(std::string browser) {
    HostPolicy policy;
    policy.browser = std::move(browser);
    policy.initOnce = false;
    policy.initFirst = false;
    policy.readEdgeVisible = false;
    policy.recordBlockSize = true;
    return policy;
  }
};
