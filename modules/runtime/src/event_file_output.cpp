// Naming and writing the files of the event recorder. A file is written whole under
// "<name>.part" and only then moved to its name, and never over an existing recording: a name
// free when the session opened may be taken by the time it closes, so the move itself refuses
// to replace and falls back to the next free number of the same name.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <utility>

#include "event_recorder_impl.h"
#include "kv/capture/event_recorder.h"
#include "kv/capture/part_path.h"

namespace kv::capture {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxNumber = 999;
// The text of a file is handed to the system in pieces of about this size, so a long session
// never needs a second copy of itself in memory.
constexpr std::size_t kWriteChunk = std::size_t{1} << 20;

// "<stem>.lwr" for 1, else "<stem>-NNN.lwr".
fs::path numbered(const fs::path& dir, const std::string& stem, int number) {
  if (number <= 1) return dir / (stem + ".lwr");
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "-%03d", number);
  return dir / (stem + suffix + ".lwr");
}

// The stem and the number of a name made by `make_event_path_` for `kind`: a counter is only
// the "-NNN" after the kind's own slug, never digits the slug ends in itself ("zone 123").
std::pair<std::string, int> split_number(const std::string& name, const std::string& kind) {
  // "event-", "YYYYMMDD-HHMMSS", "-"
  constexpr std::size_t kTimePrefix = 6 + 15 + 1;
  const std::string slug = slugify(kind);
  const std::size_t base = kTimePrefix + slug.size();
  if (name.size() == base + 4 && name.compare(kTimePrefix, slug.size(), slug) == 0 &&
      name[base] == '-' && name.find_first_not_of("0123456789", base + 1) == std::string::npos)
    return {name.substr(0, base), std::stoi(name.substr(base + 1))};
  return {name, 1};
}

// The open temporary file; closed on every way out.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Hands the buffered text to the stream; false when the stream reports a failure.
bool put(std::FILE* f, std::string& buffer) {
  const bool ok = std::fwrite(buffer.data(), 1, buffer.size(), f) == buffer.size();
  buffer.clear();
  return ok;
}

void sync_folder(const fs::path& file) {
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace

std::string slugify(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= '0' && b <= '9') || (b >= 'a' && b <= 'z')) {
      out += c;
    } else if (b >= 'A' && b <= 'Z') {
      out += static_cast<char>(b - 'A' + 'a');
    } else if (!out.empty() && out.back() != '-') {
      out += '-';  // runs collapse, and none at the front
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out.empty() ? std::string("trigger") : out;
}

kv::core::Result<fs::path> EventRecorder::make_event_path_(const std::string& kind) {
  const Impl& s = *impl_;
  const std::tm tm = local_calendar(s.clocks.wall, wall_seconds_now(s.clocks.wall));
  char when[32];
  const std::size_t n = std::strftime(when, sizeof when, "%Y%m%d-%H%M%S", &tm);
  const std::string stem = "event-" + std::string(when, n) + "-" + slugify(kind);
  for (int number = 1; number <= kMaxNumber; ++number) {
    const fs::path candidate = numbered(s.settings.output_dir, stem, number);
    std::error_code ec;
    const bool exists = fs::exists(candidate, ec);
    if (ec) {
      return kv::core::make_io_error("failed to check event recording name " + candidate.string() +
                                     ": " + ec.message());
    }
    if (!exists) return candidate;
  }
  return kv::core::make_io_error("no free event recording name: " +
                                 numbered(s.settings.output_dir, stem, kMaxNumber).string() +
                                 " and every name before it exist");
}

kv::core::Result<void> EventRecorder::finalize_(const Session& session) {
  Impl& s = *impl_;
  auto fail = [&s](std::int16_t code, std::string message) {
    s.last_error = message;
    return kv::core::Error{code, std::move(message)};
  };
  if (session.frames.empty())
    return fail(kv::core::kInvalidArgument, "event recording discarded: no frames captured");

  const fs::path& path = session.path;
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec)
      return fail(kv::core::kIoError,
                  "failed to create event recording directory: " + ec.message());
  }

  // Created afresh, never through a link nor over a file already there: two editors closing
  // sessions of the same name in one folder each get a temporary file of their own.
  PartFile created = create_part_file(path);
  const fs::path part = created.path;
  File file(created.fd >= 0 ? ::fdopen(created.fd, "wb") : nullptr);
  if (!file) {
    if (created.fd >= 0) {
      ::close(created.fd);
      ::unlink(part.c_str());
    }
    return fail(kv::core::kIoError, "failed to open event recording: " + part.string());
  }

  std::uint64_t written = 0;
  try {
    const Settings& settings = s.settings;
    const auto mode = kv::replay::capture_mode_from_scan_mode(settings.scan_mode);
    const std::size_t steps = settings.profile.step_count();
    std::string buffer = kv::replay::format_header(settings.profile, settings.identity, mode);
    buffer += trailer_text_(session);
    for (const CapturedFrame& frame : session.frames) {
      if (frame.scan.status != kv::devices::kScanStatusOk) {
        ++s.frames_skipped;
        continue;
      }
      kv::replay::append_record(
          buffer, frame.scan, mode, session.start_ns, frame.io_bits,
          kv::replay::format_logtime(s.clocks.wall.now_ticks(), s.clocks.wall),
          steps != 0 ? steps : frame.scan.distances.size());
      ++written;
      if (buffer.size() >= kWriteChunk && !put(file.get(), buffer))
        return fail(kv::core::kIoError, "failed to write event recording");
    }
    if (!put(file.get(), buffer) || std::fflush(file.get()) != 0 ||
        ::fsync(::fileno(file.get())) != 0)
      return fail(kv::core::kIoError, "failed to write event recording");
  } catch (const std::exception&) {
    return fail(kv::core::kIoError, "failed to write event recording");
  }
  if (std::fclose(file.release()) != 0)
    return fail(kv::core::kIoError, "failed to write event recording");

  // The name chosen when the session opened, or, when it has been taken since, the next free
  // number of the same name.
  fs::path final_path = path;
  int error = move_no_replace(part, final_path);
  if (error == EEXIST) {
    auto [stem, number] = split_number(path.stem().string(), session.first_trigger_kind);
    for (++number; error == EEXIST && number <= kMaxNumber; ++number) {
      final_path = numbered(path.parent_path(), stem, number);
      error = move_no_replace(part, final_path);
    }
  }
  if (error != 0)
    return fail(kv::core::kIoError,
                "failed to finalize event recording: " + std::string(std::strerror(error)));
  sync_folder(final_path);

  ++s.files_written;
  s.frames_written += written;
  s.last_file = final_path;
  s.last_error.clear();
  return {};
}

}  // namespace kv::capture
