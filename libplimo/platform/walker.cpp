#include "platform/walker.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/handle.hpp"
#include "platform/thread_sanitizer.hpp"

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

struct Directory {
  explicit Directory(std::string directory_path) : path(std::move(directory_path)) {}

  [[nodiscard]] std::string_view name_of(const Child& child) const noexcept {
    return {names.data() + child.name_at, child.name_size};
  }

  std::string path;
  std::atomic<State> state{State::Pending};
  std::string names;            // the names of the children, one after the other
  std::vector<Child> children;  // sorted by name, in byte order
  std::error_code error;        // opening or reading failed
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

// Lists one directory into `directory.children`, hidden names left out, and records a failure
// to open or read it in `directory.error`. The records are read in large batches straight from
// the kernel (getdents64): one open, a few reads and one close per directory, and no call per
// entry.
void list(Directory& directory) {
  const Descriptor stream(
      ::open(directory.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
  if (stream.get() < 0) {
    directory.error = last_error();
    return;
  }
  constexpr std::size_t kBatch = 64 * 1024;
  alignas(dirent64) static thread_local char records[kBatch];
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
      child.directory = std::make_unique<Directory>(join(directory.path, directory.name_of(child)));
    }
  }
}

class Walker {
 public:
  Walker() = default;
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;

  // Every task reads the tree, so none may outlive it, on any path out of the walk.
  ~Walker() {
    stop_.store(true, std::memory_order_relaxed);
    group_.cancel();
    group_.wait();
    take_over();
  }

  // Reads the root on the calling thread, so that its failure is the walk's.
  Status start(const std::filesystem::path& root) {
    root_ = std::make_unique<Directory>(root.native());
    root_->state.store(State::Claimed, std::memory_order_relaxed);
    list(*root_);
    if (root_->error) return fail(Error::io(root_->error, root.native()));
    publish(*root_);
    return {};
  }

  void run(const WalkVisitor& visit) {
    struct Frame {
      const Directory* directory;
      std::size_t next;
    };

    std::vector<Frame> stack{{root_.get(), 0}};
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
      const Child& child = parent.children[frame.next++];
      entry.path.assign(parent.path);
      if (!entry.path.empty() && entry.path.back() != '/') entry.path += '/';
      entry.path += parent.name_of(child);
      entry.type = child.type;
      entry.error = child.error != 0 ? std::error_code(child.error, std::generic_category())
                                     : std::error_code();
      visit(std::move(entry));
      if (child.directory == nullptr) continue;
      Directory& directory = *child.directory;
      wait_for(directory);
      if (directory.error) visit(WalkEntry{directory.path, EntryType::Directory, directory.error});
      stack.push_back(Frame{&directory, 0});
    }
  }

 private:
  // Makes a claimed listing visible to the walk and queues the reading of its subdirectories.
  void publish(Directory& directory) {
    directory.state.store(State::Ready, std::memory_order_release);
    directory.state.notify_all();
    for (Child& child : directory.children) {
      if (Directory* subdirectory = child.directory.get()) {
        // The task is made (its captures written) before the hand-over, so that the task's
        // reading of them comes after it.
        tbb::task_handle read = group_.defer([this, subdirectory] {
          take_over();
          read_ahead(*subdirectory);
          hand_over();
        });
        hand_over();
        group_.run(std::move(read));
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
      list(directory);
    } catch (...) {
      // Only allocation can fail here; the listing must still be published, or the walk
      // would wait for it forever.
      directory.children.clear();
      directory.names.clear();
      directory.error = std::make_error_code(std::errc::not_enough_memory);
    }
    publish(directory);
  }

  // The walk needs this listing now: it reads it itself when no task has started on it yet,
  // which keeps the calling thread busy instead of idle.
  void wait_for(Directory& directory) {
    if (claim(directory)) {
      read_and_publish(directory);
      return;
    }
    State state = directory.state.load(std::memory_order_acquire);
    while (state != State::Ready) {
      directory.state.wait(state, std::memory_order_acquire);
      state = directory.state.load(std::memory_order_acquire);
    }
  }

  // Declared before the task group, so that the group (and its tasks) end first.
  std::unique_ptr<Directory> root_;
  std::atomic<bool> stop_{false};
  tbb::task_group group_;
};

}  // namespace

Status walk(const std::filesystem::path& root, const WalkVisitor& visit) {
  Walker walker;
  if (Status started = walker.start(root); !started) return started;
  walker.run(visit);
  return {};
}

}  // namespace plimo
