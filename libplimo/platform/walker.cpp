#include "platform/walker.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/handle.hpp"
#include "platform/parallel.hpp"

namespace plimo {
namespace {

// A directory's listing goes from Pending to Claimed when one thread starts reading it, and to
// Ready once its children are in place; only the claiming thread writes the listing.
enum class State : std::uint8_t { Pending, Claimed, Ready };

struct Directory;

// An entry of a listing, in 24 bytes: a walk of a large tree holds every entry until it ends,
// and the memory of a listing costs more to touch for the first time than to fill.
struct Child {
  std::size_t name_at = 0;  // where the name lies in its directory's names
  std::uint16_t name_size = 0;
  EntryType type = EntryType::Other;
  int error = 0;                         // the errno of a type that could not be read
  std::unique_ptr<Directory> directory;  // the listing of a subdirectory
};

// The status of a child that the walk's options asked for, by the child's position.
struct ChildStatus {
  std::size_t child = 0;
  EntryStatus status;
};

struct Directory {
  Directory(std::string directory_path, Directory* parent_directory)
      : path(std::move(directory_path)), parent(parent_directory) {}

  [[nodiscard]] std::string_view name_of(const Child& child) const noexcept {
    return {names.data() + child.name_at, child.name_size};
  }

  // The directory's own name, the end of its path.
  [[nodiscard]] const char* name() const noexcept { return path.c_str() + path.rfind('/') + 1; }

  std::string path;
  Directory* parent;  // none for the root
  std::atomic<State> state{State::Pending};
  std::string names;                  // the names of the children, one after the other
  std::vector<Child> children;        // sorted by name, in byte order
  std::vector<ChildStatus> statuses;  // in the order of the children
  std::error_code error;              // opening or reading failed
  // The directory stays open after its listing while subdirectories remain to be opened from
  // it, when the walk's budget of descriptors allows; `unopened` counts them down.
  Descriptor descriptor{-1};
  std::atomic<std::size_t> unopened{0};
};

std::string join(const std::string& directory, std::string_view name) {
  std::string path;
  path.reserve(directory.size() + 1 + name.size());
  path += directory;
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

std::error_code last_error() { return {errno, std::generic_category()}; }

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;

// Opens the directory `relative` (names joined by slashes) below the open directory `base`, and
// refuses a symbolic link at every step, so that a directory swapped for a link after it was
// listed leads nowhere: one name takes one openat with O_NOFOLLOW; more names take one openat2
// that resolves no link, else (before Linux 5.6, or where a sandbox forbids the call) one openat
// per name. A failure leaves its errno.
Descriptor open_beneath(int base, const char* relative) {
  if (std::strchr(relative, '/') == nullptr) {
    return Descriptor(::openat(base, relative, kDirectoryFlags | O_NOFOLLOW));
  }
#ifdef SYS_openat2
  static std::atomic<bool> without_openat2{false};
  if (!without_openat2.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(kDirectoryFlags);
    how.resolve = RESOLVE_NO_SYMLINKS;
    const long opened = ::syscall(SYS_openat2, base, relative, &how, sizeof how);
    if (opened >= 0 || (errno != ENOSYS && errno != EPERM)) {
      return Descriptor(static_cast<int>(opened));
    }
    without_openat2.store(true, std::memory_order_relaxed);
  }
#endif
  std::string names(relative);
  Descriptor current(-1);
  for (std::size_t start = 0;;) {
    const std::size_t end = names.find('/', start);
    if (end != std::string::npos) names[end] = '\0';
    Descriptor next(::openat(start == 0 ? base : current.get(), names.c_str() + start,
                             kDirectoryFlags | O_NOFOLLOW));
    if (next.get() < 0 || end == std::string::npos) {
      const int error = errno;
      current = std::move(next);
      errno = error;
      return current;
    }
    current = std::move(next);
    start = end + 1;
  }
}

EntryType type_of_mode(mode_t mode) noexcept {
  if (S_ISREG(mode)) return EntryType::File;
  if (S_ISDIR(mode)) return EntryType::Directory;
  if (S_ISLNK(mode)) return EntryType::Symlink;
  return EntryType::Other;
}

// The entry's type from the directory record itself, which saves a stat call on the file
// systems that fill it in; the others answer DT_UNKNOWN and get an lstat.
void set_type(int directory, const char* name, unsigned char type, Child& child) {
  switch (type) {
    case DT_REG:
      child.type = EntryType::File;
      return;
    case DT_DIR:
      child.type = EntryType::Directory;
      return;
    case DT_LNK:
      child.type = EntryType::Symlink;
      return;
    case DT_UNKNOWN:
      break;
    default:
      child.type = EntryType::Other;
      return;
  }

  struct stat status {};

  if (fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    child.error = errno;
    return;
  }
  child.type = type_of_mode(status.st_mode);
}

std::int64_t nanoseconds(const struct timespec& time) noexcept {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// Reads the status of the children the options ask for, relative to the open directory.
void read_statuses(Directory& directory, int stream, const WalkOptions& options) {
  if (options.wants_status == nullptr) return;
  std::array<char, NAME_MAX + 1> name{};
  for (std::size_t i = 0; i < directory.children.size(); ++i) {
    const Child& child = directory.children[i];
    if (child.error != 0 || (child.type != EntryType::File && child.type != EntryType::Symlink)) {
      continue;
    }
    const std::string_view text = directory.name_of(child);
    if (text.size() >= name.size() || !options.wants_status(text)) continue;
    std::memcpy(name.data(), text.data(), text.size());
    name[text.size()] = '\0';

    struct stat status {};

    if (fstatat(stream, name.data(), &status, 0) != 0) continue;
    directory.statuses.push_back(
        ChildStatus{i, EntryStatus{static_cast<std::int64_t>(status.st_size),
                                   nanoseconds(status.st_mtim), S_ISREG(status.st_mode)}});
  }
}

// Lists the open directory `stream` into `directory.children`, hidden names left out, and
// records a failure to read it in `directory.error`. The records are read in large batches
// straight from the kernel (getdents64): a few reads per directory, and no call per entry.
void list(Directory& directory, const Descriptor& stream, const WalkOptions& options) {
  constexpr std::size_t kBatch = 64 * 1024;
  // One buffer per thread, made on the thread's first listing: a static thread-local array
  // would be part of every thread's start-up block, zero-filled by the loader in each process
  // and each new thread, listing or not. `new` aligns it for any record.
  static thread_local const std::unique_ptr<char[]> buffer(new char[kBatch]);
  char* const records = buffer.get();
  while (true) {
    const ssize_t got = ::getdents64(stream.get(), records, kBatch);
    if (got < 0) {
      if (errno == EINTR) continue;
      directory.error = last_error();
      break;
    }
    if (got == 0) break;
    // A record takes 24 bytes at least: room for that many, grown geometrically over the
    // batches of a large directory, spares the list most of its moves.
    std::vector<Child>& children = directory.children;
    const std::size_t needed = children.size() + static_cast<std::size_t>(got) / 24;
    if (needed > children.capacity()) children.reserve(std::max(needed, 2 * children.capacity()));
    for (ssize_t at = 0; at < got;) {
      const auto* record = reinterpret_cast<const dirent64*>(records + at);
      at += record->d_reclen;
      if (record->d_name[0] == '.') continue;
      const std::string_view name(record->d_name);
      Child child;
      child.name_at = directory.names.size();
      // A name holds at most NAME_MAX (255) bytes.
      child.name_size = static_cast<std::uint16_t>(std::min<std::size_t>(name.size(), UINT16_MAX));
      directory.names.append(name.substr(0, child.name_size));
      set_type(stream.get(), record->d_name, record->d_type, child);
      directory.children.push_back(std::move(child));
    }
  }
  std::sort(directory.children.begin(), directory.children.end(),
            [&directory](const Child& left, const Child& right) {
              return directory.name_of(left) < directory.name_of(right);
            });
  for (Child& child : directory.children) {
    if (child.type == EntryType::Directory && child.error == 0) {
      child.directory =
          std::make_unique<Directory>(join(directory.path, directory.name_of(child)), &directory);
    }
  }
  read_statuses(directory, stream.get(), options);
}

class Walker {
 public:
  explicit Walker(WalkOptions options) : options_(options) {}

  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;

  // Every task reads the tree, so none may outlive it, on any path out of the walk.
  ~Walker() {
    stop_.store(true, std::memory_order_relaxed);
    group_.cancel();
    group_.wait();
  }

  // Reads the root on the calling thread, so that its failure is the walk's. The root itself
  // may be reached through a symbolic link: it is the caller's choice.
  Status start(const std::filesystem::path& root) {
    root_ = std::make_unique<Directory>(root.native(), nullptr);
    root_->state.store(State::Claimed, std::memory_order_relaxed);
    const std::string& path = root_->path;
    below_root_ = path.size() + (!path.empty() && path.back() != '/' ? 1 : 0);
    read(*root_);
    if (root_->error) return fail(Error::io(root_->error, root.native()));
    publish(*root_);
    return {};
  }

  void run(const WalkVisitor& visit) {
    struct Frame {
      const Directory* directory;
      std::size_t next;
      std::size_t next_status;
    };

    std::vector<Frame> stack{{root_.get(), 0, 0}};
    // One entry serves the whole walk: its path keeps its storage from one entry to the next
    // unless the visitor takes it, so most entries cost no allocation.
    WalkEntry entry;
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next == frame.directory->children.size()) {
        stack.pop_back();
        continue;
      }
      const Directory& parent = *frame.directory;
      const std::size_t index = frame.next++;
      const Child& child = parent.children[index];
      entry.path.assign(parent.path);
      if (!entry.path.empty() && entry.path.back() != '/') entry.path += '/';
      entry.path += parent.name_of(child);
      entry.type = child.type;
      entry.error = child.error != 0 ? std::error_code(child.error, std::generic_category())
                                     : std::error_code();
      entry.status.reset();
      if (frame.next_status < parent.statuses.size() &&
          parent.statuses[frame.next_status].child == index) {
        entry.status = parent.statuses[frame.next_status++].status;
      }
      visit(std::move(entry));
      if (child.directory == nullptr) continue;
      Directory& directory = *child.directory;
      wait_for(directory);
      if (directory.error) {
        visit(WalkEntry{directory.path, EntryType::Directory, directory.error, std::nullopt});
      }
      stack.push_back(Frame{&directory, 0, 0});
    }
  }

 private:
  // Opens a claimed directory: the root by its path, any other relative to its parent, or to the
  // root when the parent was not kept open. A failure leaves its errno.
  [[nodiscard]] Descriptor open(const Directory& directory) const {
    if (directory.parent == nullptr) {
      return Descriptor(::open(directory.path.c_str(), kDirectoryFlags));
    }
    const int parent = directory.parent->descriptor.get();
    if (parent >= 0) return open_beneath(parent, directory.name());
    return open_beneath(root_->descriptor.get(), directory.path.c_str() + below_root_);
  }

  // Opens and lists a claimed directory. The root stays open for the whole walk.
  void read(Directory& directory) {
    Descriptor stream = open(directory);
    if (stream.get() < 0) directory.error = last_error();
    if (directory.parent != nullptr) opened_from(*directory.parent);
    if (stream.get() < 0) return;
    list(directory, stream, options_);
    keep(directory, std::move(stream));
  }

  // Keeps a listed directory open for its subdirectories, unless it has none or the walk holds
  // kMaxKept descriptors already. The walk opens ahead of itself on every thread and keeps a
  // directory open until its last subdirectory is opened: about one open directory a level on
  // each thread's way down, but a deep tree of many branches could hold more than the process
  // may open. Past the budget, subdirectories are opened from the root.
  void keep(Directory& directory, Descriptor&& stream) noexcept {
    if (directory.parent == nullptr) {
      directory.descriptor = std::move(stream);
      return;
    }
    const auto subdirectories = static_cast<std::size_t>(
        std::count_if(directory.children.begin(), directory.children.end(),
                      [](const Child& child) { return child.directory != nullptr; }));
    if (subdirectories == 0) return;
    if (kept_.fetch_add(1, std::memory_order_relaxed) >= kMaxKept) {
      kept_.fetch_sub(1, std::memory_order_relaxed);
      return;
    }
    // Published with the listing, before any subdirectory can be opened.
    directory.unopened.store(subdirectories, std::memory_order_relaxed);
    directory.descriptor = std::move(stream);
  }

  // Counts off a subdirectory of `parent` that has been opened, or has failed to: the last one
  // closes the parent. Each subdirectory is opened once, by the thread that claimed it, and the
  // parent's descriptor changes only here, after all of them.
  void opened_from(Directory& parent) noexcept {
    if (parent.parent == nullptr || parent.descriptor.get() < 0) return;
    if (parent.unopened.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    parent.descriptor = Descriptor(-1);
    kept_.fetch_sub(1, std::memory_order_relaxed);
  }

  // Makes a claimed listing visible to the walk and queues the reading of its subdirectories,
  // unless the walk reads on demand and has read few directories yet: the visit reads those
  // when it comes to them. Until then only the calling thread reads; once the walk proves
  // larger, the subdirectories of the directories read so far are queued too.
  void publish(Directory& directory) {
    directory.state.store(State::Ready, std::memory_order_release);
    directory.state.notify_all();
    const std::size_t read = read_.fetch_add(1, std::memory_order_relaxed) + 1;
    if (options_.reading == Reading::OnDemand && read <= kReadOnDemand) {
      unqueued_.push_back(&directory);
      return;
    }
    if (!unqueued_.empty()) {
      for (Directory* early : std::exchange(unqueued_, {})) queue_subdirectories(*early);
    }
    queue_subdirectories(directory);
  }

  void queue_subdirectories(Directory& directory) {
    for (Child& child : directory.children) {
      Directory* subdirectory = child.directory.get();
      if (subdirectory != nullptr &&
          subdirectory->state.load(std::memory_order_relaxed) == State::Pending) {
        group_.run([this, subdirectory] { read_ahead(*subdirectory); });
      }
    }
  }

  [[nodiscard]] static bool claim(Directory& directory) noexcept {
    State expected = State::Pending;
    return directory.state.compare_exchange_strong(expected, State::Claimed,
                                                   std::memory_order_acquire);
  }

  // A pool task: reads a directory unless the walk, or another task, got to it first.
  void read_ahead(Directory& directory) {
    if (stop_.load(std::memory_order_relaxed) || !claim(directory)) return;
    read_and_publish(directory);
  }

  void read_and_publish(Directory& directory) {
    try {
      read(directory);
    } catch (...) {
      // Only allocation can fail here; the listing must still be published, or the walk
      // would wait for it forever.
      directory.children.clear();
      directory.names.clear();
      directory.statuses.clear();
      directory.error = std::make_error_code(std::errc::not_enough_memory);
    }
    publish(directory);
  }

  // The walk needs this listing now: it reads it itself when no task has started on it yet,
  // and while another thread reads it, it reads the directories that wait for the pool. The
  // calling thread is kept busy instead of idle.
  void wait_for(Directory& directory) {
    if (claim(directory)) {
      read_and_publish(directory);
      return;
    }
    State state = directory.state.load(std::memory_order_acquire);
    while (state != State::Ready) {
      if (!group_.run_waiting()) directory.state.wait(state, std::memory_order_acquire);
      state = directory.state.load(std::memory_order_acquire);
    }
  }

  static constexpr std::size_t kMaxKept = 128;
  // The directories a walk that reads on demand reads on the calling thread before the pool
  // helps.
  static constexpr std::size_t kReadOnDemand = 32;

  const WalkOptions options_;
  // Declared before the task group, so that the group (and its tasks) end first.
  std::unique_ptr<Directory> root_;
  std::size_t below_root_ = 0;        // where a path's part below the root starts
  std::atomic<std::size_t> kept_{0};  // directories kept open, the root aside
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> read_{0};  // directories read and published
  // Directories read on demand whose subdirectories are not queued: written by the calling
  // thread only, before any directory is queued.
  std::vector<Directory*> unqueued_;
  TaskGroup group_;
};

}  // namespace

Status walk(const std::filesystem::path& root, const WalkVisitor& visit, WalkOptions options) {
  Walker walker(options);
  if (Status started = walker.start(root); !started) return started;
  walker.run(visit);
  return {};
}

struct DirectoryWalk::State {
  explicit State(WalkOptions options) : walker(options) {}

  Walker walker;
  Status started;
  bool visited = false;
};

DirectoryWalk::DirectoryWalk(const std::filesystem::path& root, WalkOptions options)
    : state_(std::make_unique<State>(options)) {
  state_->started = state_->walker.start(root);
}

DirectoryWalk::DirectoryWalk(DirectoryWalk&&) noexcept = default;

DirectoryWalk& DirectoryWalk::operator=(DirectoryWalk&&) noexcept = default;

DirectoryWalk::~DirectoryWalk() = default;

Status DirectoryWalk::visit(const WalkVisitor& visit) {
  if (state_->visited) return fail(Error::with_text(ErrorKind::Io, "The walk was visited already"));
  state_->visited = true;
  if (!state_->started) return state_->started;
  state_->walker.run(visit);
  return {};
}

}  // namespace plimo
