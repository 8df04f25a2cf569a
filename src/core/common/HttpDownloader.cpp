#include "common/HttpDownloader.h"

#include <algorithm>
#include <new>

#include "common/Gbk.h"

namespace domivex {

namespace {

DOMIVEX_GBK_TEXT(BytesWord, "字节")

constexpr const char* kAgent = "varu";
constexpr std::size_t kTextChunk = 10240;
constexpr std::size_t kFileChunk = 15360;
constexpr std::size_t kFileBuffer = 256 * 1024;

// Whatever way a transfer ends, what it opened is closed when it returns.
struct CloseWhenDone {
  CHttpDownloader& downloader;
  ~CloseWhenDone() { downloader.CloseHandles(); }
};

class CFileSink : public CGetSink {
 public:
  CFileSink(CHttpDownloader& downloader, std::FILE* file, std::weak_ptr<CTextDisplay> text,
            std::weak_ptr<CProgressBar> bar, std::uint64_t limit, bool& over)
      : downloader_(downloader), file_(file), text_(std::move(text)), bar_(std::move(bar)), limit_(limit), over_(over) {}

  void OnOpened() override {
    if (downloader_.GetStopFlag() != 0) return;
    // Without a bar the Content-Length is never asked and nothing is shown.
    const std::shared_ptr<CProgressBar> bar = bar_.lock();
    if (!bar) return;
    total_ = std::max<std::int64_t>(downloader_.QueryContentLength(), 1);
    bar->SetRange(total_);
    if (const std::shared_ptr<CTextDisplay> text = text_.lock()) text->ShowText(ProgressStartText(total_));
  }

  bool OnBody(const char* data, std::size_t size) override {
    if (limit_ > 0 && static_cast<std::uint64_t>(received_) + size > limit_) {
      // Keeps what fits, so that the caller still sees how far it got.
      size = static_cast<std::size_t>(limit_ - static_cast<std::uint64_t>(received_));
      over_ = true;
      if (size > 0) std::fwrite(data, 1, size, file_);
      return false;
    }
    // A file that cannot take more ends the transfer; the caller finds the file short.
    if (std::fwrite(data, 1, size, file_) != size) return false;
    received_ += static_cast<std::int64_t>(size);
    if (downloader_.GetStopFlag() != 0) return true;
    const std::shared_ptr<CProgressBar> bar = bar_.lock();
    if (!bar) return true;
    bar->SetPosition(received_);
    if (const std::shared_ptr<CTextDisplay> text = text_.lock()) text->ShowText(ProgressText(received_, total_));
    return true;
  }

 private:
  CHttpDownloader& downloader_;
  std::FILE* file_;
  std::weak_ptr<CTextDisplay> text_;
  std::weak_ptr<CProgressBar> bar_;
  std::uint64_t limit_;
  bool& over_;
  std::int64_t total_ = 0;
  std::int64_t received_ = 0;
};

// Ends the transfer once the text passes its limit, before it costs the memory.
class CLimitedTextSink : public CTextSink {
 public:
  CLimitedTextSink(std::string& text, std::size_t chunkSize, std::size_t limit, bool& over)
      : CTextSink(text, chunkSize), limit_(limit), over_(over) {}
  bool OnBody(const char* data, std::size_t size) override {
    received_ += size;
    if (limit_ > 0 && received_ > limit_) {
      over_ = true;
      return false;
    }
    return CTextSink::OnBody(data, size);
  }

 private:
  std::size_t limit_;
  bool& over_;
  std::size_t received_ = 0;
};

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

int CHttpDownloader::DownloadText(const std::string& url, std::string& text) {
  stop_.store(0);
  text.clear();
  textOverLimit_ = false;
  CloseHandles();
  CloseWhenDone closer{*this};
  if (!session_.Open()) return 201;
  const GetOptions options{kAgent, timeoutSeconds_, kTextChunk, &stop_, deadline_};
  if (textLimit_ == 0) return ResultCode(session_.GetText(url, options, text), 202, 203);
  CLimitedTextSink sink(text, kTextChunk, textLimit_, textOverLimit_);
  GetOutcome outcome = session_.Get(url, options, sink);
  if (outcome != GetOutcome::CannotOpen && outcome != GetOutcome::OutOfMemory) {
    try {
      sink.Flush();
    } catch (const std::bad_alloc&) {
      outcome = GetOutcome::OutOfMemory;
    }
  }
  if (textOverLimit_) text.clear();
  return ResultCode(outcome, 202, 203);
}

int CHttpDownloader::DownloadToFile(const std::string& url, std::FILE* file, std::weak_ptr<CTextDisplay> text,
                                    std::weak_ptr<CProgressBar> bar) {
  CloseHandles();
  CloseWhenDone closer{*this};
  if (!session_.Open()) return 201;
  fileOverLimit_ = false;
  CFileSink sink(*this, file, std::move(text), std::move(bar), fileLimit_, fileOverLimit_);
  const GetOptions options{kAgent, timeoutSeconds_, kFileChunk, &stop_, deadline_};
  return ResultCode(session_.Get(url, options, sink), 201, 201);
}

int CHttpDownloader::DownloadToPath(const std::string& url, const std::string& path,
                                    std::weak_ptr<CTextDisplay> text, std::weak_ptr<CProgressBar> bar) {
  // Declared first so that it outlives the stream that writes through it.
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kFileBuffer]);
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wbe"));
  if (!file) return 1;
  // Few large writes instead of one per 4 KiB; without the memory the
  // default buffer does.
  if (buffer) std::setvbuf(file.get(), buffer.get(), _IOFBF, kFileBuffer);
  return DownloadToFile(url, file.get(), std::move(text), std::move(bar));
}

int CHttpDownloader::CloseHandles() {
  session_.Close();
  return 0;
}

std::string ProgressStartText(std::int64_t total) {
  return "0 / " + std::to_string(total) + " " + BytesWord();
}

std::string ProgressText(std::int64_t received, std::int64_t total) {
  // The total is at least 1 whenever a bar is shown; the guard only keeps a
  // stray call from dividing by zero.
  const std::int64_t percent = received * 100 / std::max<std::int64_t>(total, 1);
  return std::to_string(received) + " / " + std::to_string(total) + " " + BytesWord() + "(" +
         std::to_string(percent) + "%)";
}

}  // namespace domivex
