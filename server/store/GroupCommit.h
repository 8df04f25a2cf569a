#pragma once
// The queue in front of a store's single writer: callers hand in a change and
// wait; the writer thread takes whatever has queued up (at most maxBatch) and
// commits it together, then answers each caller. How a batch is committed is
// the store's business (the runner).
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "store/Storage.h"

namespace domivex::server {

template <class Connection>
class CGroupCommit {
 public:
  struct Job {
    std::function<void(Connection&)> apply;
    // Stores that lock rows sort a batch by this, so that two writers take
    // their locks in the same order.
    int64_t order = 0;
    std::exception_ptr error;
    bool done = false;
    // Set for a change queued without waiting: called by the writer with the
    // failure (or null) once the change is committed or failed.
    std::function<void(std::exception_ptr)> finished;
  };
  using Runner = std::function<void(std::vector<Job*>&)>;

  CGroupCommit(size_t capacity, size_t maxBatch)
      : capacity_(capacity > 0 ? capacity : 1), maxBatch_(maxBatch > 0 ? maxBatch : 1) {}
  ~CGroupCommit() { Stop(); }
  CGroupCommit(const CGroupCommit&) = delete;
  CGroupCommit& operator=(const CGroupCommit&) = delete;

  void Start(Runner run) {
    run_ = std::move(run);
    thread_ = std::thread([this] { Loop(); });
  }
  // Works off what is queued, then ends the writer. Refuses new changes from now on.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // Queues a change and waits until it is committed or failed; its exception is rethrown here.
  void Submit(std::function<void(Connection&)> apply, int64_t order = 0) {
    Job job;
    job.apply = std::move(apply);
    job.order = order;
    std::unique_lock<std::mutex> lock(mutex_);
    if (queue_.size() >= capacity_ || stopping_) {
      throw DatabaseError("write queue full", DatabaseError::Kind::Busy);
    }
    queue_.push_back(&job);
    wake_.notify_one();
    done_.wait(lock, [&job] { return job.done; });
    lock.unlock();
    if (job.error) std::rethrow_exception(job.error);
  }

  // Queues a change and returns at once; `finished` runs on the writer thread.
  // Throws (and queues nothing) when the queue is full or stopping.
  void SubmitLater(std::function<void(Connection&)> apply, std::function<void(std::exception_ptr)> finished,
                   int64_t order = 0) {
    auto job = std::make_unique<Job>();
    job->apply = std::move(apply);
    job->order = order;
    job->finished = std::move(finished);
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.size() >= capacity_ || stopping_) {
      throw DatabaseError("write queue full", DatabaseError::Kind::Busy);
    }
    queue_.push_back(job.release());
    wake_.notify_one();
  }

 private:
  void Loop() {
    std::vector<Job*> batch;
    while (true) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        // Callers wait for their answer, so the queue is always worked off, even when stopping.
        if (queue_.empty()) return;
        while (!queue_.empty() && batch.size() < maxBatch_) {
          batch.push_back(queue_.front());
          queue_.pop_front();
        }
      }
      run_(batch);
      // A waiting caller's job lives on its stack: untouched once marked done.
      std::vector<std::unique_ptr<Job>> later;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        for (Job* job : batch) {
          if (job->finished) {
            later.emplace_back(job);
          } else {
            job->done = true;
          }
        }
      }
      done_.notify_all();
      for (const std::unique_ptr<Job>& job : later) job->finished(job->error);
      batch.clear();
    }
  }

  size_t capacity_;
  size_t maxBatch_;
  Runner run_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<Job*> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace domivex::server
