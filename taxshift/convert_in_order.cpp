#include "taxshift/convert_in_order.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "taxshift/xml_support.h"

namespace taxshift {
namespace {

// How far the workers may run ahead of the writes: bounds the converted
// documents held in memory.
constexpr size_t kAhead = 64;
constexpr unsigned kMostWorkers = 8;

std::optional<std::vector<std::string>> ConvertOneByOne(ConvertSession& session,
                                                        const std::vector<std::string>& files) {
  std::vector<std::string> entries;
  entries.reserve(files.size());
  for (const std::string& file : files) {
    std::optional<std::string> entry = session.ConvertFile(file);
    if (!entry) return std::nullopt;
    entries.push_back(std::move(*entry));
  }
  return entries;
}

// The prepared files and the hand-over between the workers and the writer.
class Pipeline {
 public:
  Pipeline(ConvertSession& session, const std::vector<std::string>& files)
      : session_(session), files_(files), prepared_(files.size()), ready_(files.size(), false) {}

  void Work() {
    XmlThreadQuietScope quiet;
    for (;;) {
      size_t index = 0;
      {
        std::unique_lock<std::mutex> guard(lock_);
        room_.wait(guard, [&] { return stop_ || next_ >= files_.size() || next_ < written_ + kAhead; });
        if (stop_ || next_ >= files_.size()) return;
        index = next_++;
      }
      PreparedFile prepared = session_.Prepare(files_[index]);
      std::lock_guard<std::mutex> guard(lock_);
      prepared_[index] = std::move(prepared);
      ready_[index] = true;
      done_.notify_all();
    }
  }

  // On the calling thread: each file's write in order.
  std::optional<std::vector<std::string>> Write() {
    std::vector<std::string> entries;
    entries.reserve(files_.size());
    for (size_t index = 0; index < files_.size(); ++index) {
      PreparedFile prepared;
      {
        std::unique_lock<std::mutex> guard(lock_);
        done_.wait(guard, [&] { return bool(ready_[index]); });
        prepared = std::move(prepared_[index]);
      }
      std::optional<std::string> entry = session_.Commit(prepared);
      if (!entry) return std::nullopt;
      entries.push_back(std::move(*entry));
      std::lock_guard<std::mutex> guard(lock_);
      written_ = index + 1;
      room_.notify_all();
    }
    return entries;
  }

  void Stop() {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
    room_.notify_all();
  }

 private:
  ConvertSession& session_;
  const std::vector<std::string>& files_;
  std::mutex lock_;
  std::condition_variable room_;  // a worker may take the next file
  std::condition_variable done_;  // a file was prepared
  std::vector<PreparedFile> prepared_;
  std::vector<bool> ready_;
  size_t next_ = 0;     // the next file a worker takes
  size_t written_ = 0;  // files written so far
  bool stop_ = false;
};

}  // namespace

std::optional<std::vector<std::string>> ConvertInOrder(ConvertSession& session, const std::vector<std::string>& files,
                                                       unsigned workers) {
  if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
  workers = static_cast<unsigned>(std::min<size_t>({workers, kMostWorkers, files.size()}));
  if (workers < 2) return ConvertOneByOne(session, files);

  // The module library is asked here, on the caller's thread, before the
  // workers need the folder.
  session.SubAppFolder();
  Pipeline pipeline(session, files);
  std::vector<std::thread> threads;
  threads.reserve(workers);
  for (unsigned n = 0; n < workers; ++n) threads.emplace_back([&pipeline] { pipeline.Work(); });
  std::optional<std::vector<std::string>> entries = pipeline.Write();
  pipeline.Stop();
  for (std::thread& t : threads) t.join();
  return entries;
}

}  // namespace taxshift
