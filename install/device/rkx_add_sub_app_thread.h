// Adds a product package to the device's private area as a sub-application:
// its files into the product's software archive, its difference files into
// the base archive and the local mirror, its database renamed into place, and
// its entries in the device's product lists. Runs on its own thread while the
// user-interface thread pumps messages; nothing but the result fields crosses.
//
// The product list is what the device reads its products' versions from, so
// it is written last: an upgrade stopped at any step leaves the product at
// its old version, and running it again redoes every step.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "install/core/package.h"
#include "install/core/rkb_interfaces.h"
#include "install/device/device_xml.h"

namespace install {

class TRKXAddSubAppThread {
 public:
  // Created suspended: Resume starts the work.
  TRKXAddSubAppThread(std::string publicDrive, std::string sourceDir, PackagePtr package,
                      RKXApplistRecPtr record, std::string localMirror, std::string programDir);
  ~TRKXAddSubAppThread();  // waits for the thread and removes the work folder

  // A step run between the database and the registration (the public
  // package put in place), and what undoes it when the registration fails.
  void SetPublicStep(std::function<bool(std::string& message)> commit, std::function<void()> undo);

  void Resume();
  bool Completed() const { return completed_.load(); }
  // Read only after Completed().
  bool Success() const { return success_; }
  const std::string& Message() const { return message_; }

  // The four steps in order; the first that fails ends the run (tests call it
  // on their own thread).
  void Execute();

 private:
  bool AddToSoftArchive();
  bool UpdateRKXDifference();
  bool RenameDataBase();
  bool RegisterApp();
  bool CommitPublic();
  bool ReadPrivate(const std::string& name, const std::string& local);
  // One of the device's XML lists, read into the work folder and loaded.
  devicexml::DocPtr ReadList(const std::string& name, const std::string& local);

  std::string publicDrive_;
  std::string sourceDir_;
  PackagePtr package_;
  RKXApplistRecPtr record_;
  std::string localMirror_;
  std::string workDir_;
  std::string archiveName_;
  std::string currentFile_;
  std::string message_;
  std::function<bool(std::string&)> commitPublic_;
  std::function<void()> undoPublic_;
  bool publicCommitted_ = false;
  bool success_ = false;
  std::atomic<bool> completed_{false};
  std::thread thread_;
};

}  // namespace install
