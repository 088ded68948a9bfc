#include "store/duplicates.hpp"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <numeric>
#include <unordered_map>

#include "media/pictures/codec_module.hpp"
#include "media/pictures/fingerprint.hpp"
#include "media/pictures/similar_pairs.hpp"
#include "platform/file_hash.hpp"
#include "platform/handle.hpp"
#include "platform/log.hpp"
#include "platform/parallel.hpp"
#include "store/catalogue_rows.hpp"
#include "store/contents.hpp"
#include "store/rows.hpp"
#include "store/sqlite.hpp"

namespace plimo {

namespace fs = std::filesystem;

namespace {

using namespace rows;

constexpr std::uint32_t kNone = UINT32_MAX;
// A picture whose stored fingerprint says that it cannot be decoded.
constexpr std::uint32_t kUndecodable = UINT32_MAX - 1;

// A catalogued file as the search needs it. A million of these may be held at once: the texts
// of its folder are shared, and what is stored of its content lies in side tables, for the few
// files that have some.
struct Entry {
  std::int64_t id = 0;
  const ResolvedFolder* folder = nullptr;
  std::string name;
  DateTime time{};
  std::optional<Resolution> resolution;
  FileState stored;              // the state the stored knowledge was made for
  FileState state;               // the state on disk now
  std::uint32_t digest = kNone;  // into the digests
  std::uint32_t looks = kNone;   // into the fingerprints, or kUndecodable
  bool present = false;          // examined on disk, a regular file
  bool has_stored = false;

  [[nodiscard]] std::string path() const {
    std::string text;
    text.reserve(folder->path.size() + 1 + name.size());
    text.append(folder->path).append("/").append(name);
    return text;
  }

  [[nodiscard]] bool knowledge_valid() const noexcept { return has_stored && stored == state; }
};

// What the rows of the catalogue give.
struct Catalogue {
  std::vector<Entry> entries;
  std::vector<Sha256> digests;
  std::vector<pictures::Fingerprint> fingerprints;
};

Status read_entry(const sql::Statement& row, const ResolvedFolders& folders,
                  const std::vector<bool>& searched, Catalogue& catalogue) {
  auto id = required_integer(row, 0, "id");
  auto parent = required_integer(row, 1, "parent");
  auto filename = required_text(row, 2, "filename");
  auto time = required_integer(row, 3, "time");
  auto width = optional_int32(row, 4, "res_x");
  auto height = optional_int32(row, 5, "res_y");
  auto size = optional_integer(row, 6, "Contents.size");
  auto modified = optional_integer(row, 7, "Contents.modified");
  for (const Error* error :
       {id ? nullptr : &id.error(), parent ? nullptr : &parent.error(),
        filename ? nullptr : &filename.error(), time ? nullptr : &time.error(),
        width ? nullptr : &width.error(), height ? nullptr : &height.error(),
        size ? nullptr : &size.error(), modified ? nullptr : &modified.error()}) {
    if (error != nullptr) return fail(*error);
  }
  if (auto ok = check_name(*filename, "filename"); !ok) return fail(ok.error());
  const auto folder = folders.find(*parent);
  if (folder == folders.end() || folder->second.collection == kNoCollection ||
      !searched[folder->second.collection]) {
    return {};
  }
  Entry& entry = catalogue.entries.emplace_back();
  entry.id = *id;
  entry.folder = &folder->second;
  entry.name = std::string(*filename);
  entry.time = from_nanoseconds(*time);
  if (*width && *height) entry.resolution = Resolution{**width, **height};
  if (*size && *modified && **size >= 0) {
    entry.has_stored = true;
    entry.stored = FileState{static_cast<std::uint64_t>(**size), **modified};
    if (row.column_type(8) == SQLITE_BLOB && row.blob(8).size() == std::tuple_size_v<Sha256>) {
      Sha256& digest = catalogue.digests.emplace_back();
      std::copy_n(row.blob(8).begin(), digest.size(), digest.begin());
      entry.digest = static_cast<std::uint32_t>(catalogue.digests.size() - 1);
    }
    if (row.column_type(9) == SQLITE_BLOB) {
      if (auto looks = looks_from_bytes(row.blob(9))) {
        catalogue.fingerprints.push_back(*looks);
        entry.looks = static_cast<std::uint32_t>(catalogue.fingerprints.size() - 1);
      } else if (row.blob(9).empty()) {
        entry.looks = kUndecodable;
      }
    }
  }
  return {};
}

// Every file of the searched collections, pictures only for a search by looks, with what is
// stored of its content.
Result<Catalogue> read_catalogue(sqlite3* db, const ResolvedFolders& folders,
                                 const std::vector<bool>& searched, Likeness likeness) {
  std::string text =
      "SELECT f.id, f.parent, f.filename, f.time, f.res_x, f.res_y, c.size, c.modified, c.sha256, "
      "c.looks FROM `Files` AS f LEFT JOIN `Contents` AS c ON c.file = f.id";
  if (likeness == Likeness::Similar) {
    text += fmt::format(" WHERE f.type IN ({}, {})", static_cast<int>(Type::Image),
                        static_cast<int>(Type::PanoramicImage));
  }
  auto query = sql::Statement::prepare(db, text);
  if (!query) return fail(query.error());
  Catalogue catalogue;
  auto read = query->for_each_row(
      [&](const sql::Statement& row) { return read_entry(row, folders, searched, catalogue); });
  if (!read) return fail(read.error());
  return catalogue;
}

void warn_unreadable(const std::string& path, const Error& error) {
  const ErrorCause* cause = error.source();
  log::database().warn("Cannot read `{}`: {}", log::escaped(path),
                       cause != nullptr ? cause->message : std::string(error.message()));
}

// The state of every file on disk, examined on the pool a folder at a time: each folder is
// opened once and its files examined by their names. A file that cannot be examined is left out
// of the search.
void examine(std::vector<Entry>& entries) {
  std::unordered_map<const ResolvedFolder*, std::uint32_t> index_of;
  std::vector<const ResolvedFolder*> folders;
  std::vector<std::uint32_t> folder_of(entries.size());
  std::vector<std::uint32_t> starts{0};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto [at, added] =
        index_of.emplace(entries[i].folder, static_cast<std::uint32_t>(folders.size()));
    if (added) {
      folders.push_back(entries[i].folder);
      starts.push_back(0);
    }
    folder_of[i] = at->second;
    ++starts[at->second + 1];
  }
  for (std::size_t f = 1; f < starts.size(); ++f) starts[f] += starts[f - 1];
  std::vector<std::uint32_t> order(entries.size());
  {
    std::vector<std::uint32_t> next(starts.begin(), starts.end() - 1);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      order[next[folder_of[i]]++] = static_cast<std::uint32_t>(i);
    }
  }
  parallel_for_each_index(0, folders.size(), Split::Balanced, [&](std::size_t f) {
    const Descriptor directory(::open(folders[f]->path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const int opened = errno;
    for (std::uint32_t at = starts[f]; at < starts[f + 1]; ++at) {
      Entry& entry = entries[order[at]];
      if (directory.get() < 0) {
        warn_unreadable(entry.path(), Error::io(std::error_code(opened, std::generic_category()),
                                                folders[f]->path));
        continue;
      }
      auto state = regular_file_state_at(directory.get(), entry.name.c_str(), folders[f]->path);
      if (!state) {
        warn_unreadable(entry.path(), state.error());
        continue;
      }
      entry.state = *state;
      entry.present = true;
    }
  });
}

// Runs `work(i)` for every index on the pool, one at a time per thread, with a counted
// progress stage around it.
template <class Work>
void run_counted(const std::vector<std::uint32_t>& indices, const ProgressCallback& callback,
                 CancelToken& cancel, const Work& work) {
  if (indices.empty()) return;
  std::mutex progress;
  callback(ProgressEvent::start(ProgressStage::AddFiles, indices.size()));
  parallel_for_each_index(
      0, indices.size(), Split::OneByOne,
      [&](std::size_t i) {
        work(indices[i]);
        const std::lock_guard lock(progress);
        callback(ProgressEvent::increment());
      },
      cancel);
  callback(ProgressEvent::finish());
}

// The keeper first: the most pixels, then the earliest time, then the shortest path, then the
// path's bytes.
bool keep_before(const DuplicateFile& left, const DuplicateFile& right) {
  const auto pixels = [](const DuplicateFile& file) {
    return file.resolution ? std::int64_t{file.resolution->x} * file.resolution->y : 0;
  };
  if (pixels(left) != pixels(right)) return pixels(left) > pixels(right);
  if (left.time != right.time) return left.time < right.time;
  if (left.path.native().size() != right.path.native().size()) {
    return left.path.native().size() < right.path.native().size();
  }
  return left.path.native() < right.path.native();
}

DuplicateFile duplicate_file(const Entry& entry) {
  DuplicateFile file;
  file.id = entry.id;
  file.path = Utf8Path(entry.path());
  file.collection = entry.folder->collection;
  file.size = entry.state.size;
  file.time = entry.time;
  file.resolution = entry.resolution;
  return file;
}

// The groups from sets of entries: each group's files in keeping order, the groups by the path
// of their first file.
std::vector<DuplicateGroup> make_groups(const std::vector<std::vector<std::uint32_t>>& sets,
                                        const Catalogue& catalogue, Likeness likeness) {
  std::vector<DuplicateGroup> groups;
  groups.reserve(sets.size());
  for (const std::vector<std::uint32_t>& set : sets) {
    DuplicateGroup& group = groups.emplace_back();
    group.kind = likeness;
    for (const std::uint32_t index : set) {
      group.files.push_back(duplicate_file(catalogue.entries[index]));
    }
    std::vector<std::size_t> order(set.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](std::size_t left, std::size_t right) {
      return keep_before(group.files[left], group.files[right]);
    });
    std::vector<DuplicateFile> sorted;
    sorted.reserve(order.size());
    for (const std::size_t i : order) sorted.push_back(std::move(group.files[i]));
    group.files = std::move(sorted);
    if (likeness == Likeness::Similar) {
      const auto looks_of = [&](std::size_t i) {
        return catalogue.fingerprints[catalogue.entries[set[order[i]]].looks];
      };
      for (std::size_t i = 1; i < group.files.size(); ++i) {
        group.files[i].distance = pictures::looks_distance(looks_of(0), looks_of(i));
      }
    }
  }
  std::sort(groups.begin(), groups.end(),
            [](const DuplicateGroup& left, const DuplicateGroup& right) {
              return Utf8Path::compare_paths(left.files.front().path.native(),
                                             right.files.front().path.native()) < 0;
            });
  return groups;
}

}  // namespace

struct DuplicateFinder::State {
  CatalogueSnapshot catalogue;
};

DuplicateFinder::DuplicateFinder(std::unique_ptr<State> state,
                                 std::vector<CatalogueCollection> collections)
    : state_(std::move(state)), collections_(std::move(collections)) {}

DuplicateFinder::DuplicateFinder(DuplicateFinder&&) noexcept = default;
DuplicateFinder& DuplicateFinder::operator=(DuplicateFinder&&) noexcept = default;
DuplicateFinder::~DuplicateFinder() = default;

Result<DuplicateFinder> DuplicateFinder::open(const CatalogueLocation& location) {
  auto catalogue = open_snapshot(location, "Look for duplicates");
  if (!catalogue) return fail(catalogue.error());
  std::vector<CatalogueCollection> collections = std::move(catalogue->collections);
  return DuplicateFinder(std::make_unique<State>(State{std::move(*catalogue)}),
                         std::move(collections));
}

std::optional<std::int64_t> DuplicateFinder::collection_id(std::string_view name) const {
  return collection_named(collections_, name);
}

namespace {

// Exact duplicates: files of one size whose digests are equal. Only files that share their
// size with another are read, and only those whose stored digest was made for another state.
Result<std::vector<std::vector<std::uint32_t>>> exact_sets(Catalogue& catalogue,
                                                           std::vector<LearntDigest>& learnt,
                                                           const ProgressCallback& callback) {
  std::vector<Entry>& entries = catalogue.entries;

  // Sorted side by side rather than through the entries, which a million files spread over
  // memory.
  struct BySize {
    std::uint64_t size;
    std::uint32_t entry;
  };

  std::vector<BySize> candidates;
  for (std::uint32_t i = 0; i < entries.size(); ++i) {
    if (entries[i].present && entries[i].state.size > 0) {
      candidates.push_back(BySize{entries[i].state.size, i});
    }
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const BySize& left, const BySize& right) { return left.size < right.size; });
  std::vector<std::uint32_t> shared;  // files whose size another file has too
  for (std::size_t i = 0; i < candidates.size();) {
    std::size_t end = i + 1;
    while (end < candidates.size() && candidates[end].size == candidates[i].size) ++end;
    if (end - i >= 2) {
      for (std::size_t k = i; k < end; ++k) shared.push_back(candidates[k].entry);
    }
    i = end;
  }
  candidates = {};

  std::vector<std::uint32_t> to_read;
  for (const std::uint32_t i : shared) {
    if (!entries[i].knowledge_valid() || entries[i].digest == kNone) to_read.push_back(i);
  }
  std::vector<std::optional<HashedFile>> hashed(to_read.size());
  std::vector<std::uint32_t> slots(to_read.size());
  std::iota(slots.begin(), slots.end(), 0);
  CancelToken cancel;
  run_counted(slots, callback, cancel, [&](std::uint32_t slot) {
    const std::string path = entries[to_read[slot]].path();
    auto digest = hash_file(path);
    if (!digest) {
      warn_unreadable(path, digest.error());
      return;
    }
    hashed[slot] = *digest;
  });
  for (std::size_t slot = 0; slot < to_read.size(); ++slot) {
    Entry& entry = entries[to_read[slot]];
    if (!hashed[slot] || hashed[slot]->state != entry.state) {
      // Unreadable, or changed since it was examined: left out this time.
      entry.present = false;
      continue;
    }
    catalogue.digests.push_back(hashed[slot]->digest);
    entry.digest = static_cast<std::uint32_t>(catalogue.digests.size() - 1);
    learnt.push_back(LearntDigest{entry.id, entry.state, hashed[slot]->digest});
  }

  // By size and digest: the digest's first eight bytes side by side, the whole digest only
  // where they are equal.
  struct ByDigest {
    std::uint64_t size;
    std::uint64_t head;
    std::uint32_t entry;
  };

  std::vector<ByDigest> known;
  for (const std::uint32_t i : shared) {
    if (!entries[i].present || entries[i].digest == kNone) continue;
    std::uint64_t head = 0;
    for (std::size_t b = 0; b < 8; ++b)
      head = (head << 8) | catalogue.digests[entries[i].digest][b];
    known.push_back(ByDigest{entries[i].state.size, head, i});
  }
  const auto digest = [&](const ByDigest& item) -> const Sha256& {
    return catalogue.digests[entries[item.entry].digest];
  };
  const auto before = [&](const ByDigest& left, const ByDigest& right) {
    if (left.size != right.size) return left.size < right.size;
    if (left.head != right.head) return left.head < right.head;
    return digest(left) < digest(right);
  };
  const auto same = [&](const ByDigest& left, const ByDigest& right) {
    return left.size == right.size && left.head == right.head && digest(left) == digest(right);
  };
  std::sort(known.begin(), known.end(), before);
  std::vector<std::vector<std::uint32_t>> sets;
  for (std::size_t i = 0; i < known.size();) {
    std::size_t end = i + 1;
    while (end < known.size() && same(known[end], known[i])) ++end;
    if (end - i >= 2) {
      std::vector<std::uint32_t>& set = sets.emplace_back();
      for (std::size_t k = i; k < end; ++k) set.push_back(known[k].entry);
    }
    i = end;
  }
  return sets;
}

// The root of a set of the union-find forest, halving the path on the way.
std::uint32_t root_of(std::vector<std::uint32_t>& parent, std::uint32_t at) {
  while (parent[at] != at) {
    parent[at] = parent[parent[at]];
    at = parent[at];
  }
  return at;
}

// Pictures that look the same: those within the threshold of another of their group. Pictures
// without a valid fingerprint are decoded at a reduced scale on the pool.
Result<std::vector<std::vector<std::uint32_t>>> similar_sets(Catalogue& catalogue,
                                                             std::vector<LearntLooks>& learnt,
                                                             const ProgressCallback& callback) {
  std::vector<Entry>& entries = catalogue.entries;
  std::vector<std::uint32_t> to_decode;
  for (std::uint32_t i = 0; i < entries.size(); ++i) {
    if (entries[i].present && (!entries[i].knowledge_valid() || entries[i].looks == kNone)) {
      to_decode.push_back(i);
    }
  }
  std::vector<std::optional<pictures::Fingerprint>> decoded(to_decode.size());
  std::vector<std::uint32_t> slots(to_decode.size());
  std::iota(slots.begin(), slots.end(), 0);
  std::optional<Error> failure;
  std::mutex failure_lock;
  CancelToken cancel;
  run_counted(slots, callback, cancel, [&](std::uint32_t slot) {
    if (auto module = pictures::codec_module(ErrorKind::Image); !module) {
      const std::lock_guard lock(failure_lock);
      if (!failure) failure = std::move(module.error());
      cancel.cancel();
      return;
    }
    const std::string path = entries[to_decode[slot]].path();
    try {
      auto looks = pictures::fingerprint_file(path);
      if (looks) {
        decoded[slot] = *looks;
      } else {
        log::database().warn("Cannot decode `{}`: {}", log::escaped(path), looks.error().message());
      }
    } catch (const std::exception& exception) {
      log::database().warn("Cannot decode `{}`: {}", log::escaped(path), exception.what());
    }
  });
  if (failure) return fail(std::move(*failure));
  for (std::size_t slot = 0; slot < to_decode.size(); ++slot) {
    Entry& entry = entries[to_decode[slot]];
    if (decoded[slot]) {
      catalogue.fingerprints.push_back(*decoded[slot]);
      entry.looks = static_cast<std::uint32_t>(catalogue.fingerprints.size() - 1);
    } else {
      entry.looks = kUndecodable;
    }
    learnt.push_back(LearntLooks{entry.id, entry.state, decoded[slot]});
  }

  std::vector<std::uint32_t> pictures;
  std::vector<pictures::Fingerprint> looks;
  for (std::uint32_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].present || entries[i].looks >= kUndecodable) continue;
    pictures.push_back(i);
    looks.push_back(catalogue.fingerprints[entries[i].looks]);
  }
  std::vector<std::uint32_t> parent(pictures.size());
  std::iota(parent.begin(), parent.end(), 0);
  for (const auto& [left, right] : pictures::similar_pairs(looks, pictures::kSimilarDistance)) {
    const std::uint32_t a = root_of(parent, left);
    const std::uint32_t b = root_of(parent, right);
    if (a != b) parent[std::max(a, b)] = std::min(a, b);
  }
  std::vector<std::vector<std::uint32_t>> by_root(pictures.size());
  for (std::uint32_t i = 0; i < pictures.size(); ++i) {
    by_root[root_of(parent, i)].push_back(pictures[i]);
  }
  std::vector<std::vector<std::uint32_t>> sets;
  for (std::vector<std::uint32_t>& set : by_root) {
    if (set.size() >= 2) sets.push_back(std::move(set));
  }
  return sets;
}

}  // namespace

Result<std::vector<DuplicateGroup>> DuplicateFinder::find(
    const std::vector<std::int64_t>& collections, Likeness likeness,
    const ProgressCallback& callback) {
  auto& log = log::database();
  const auto started = std::chrono::steady_clock::now();
  const auto elapsed = [&started] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 started)
        .count();
  };
  sqlite3* db = state_->catalogue.connection.get();
  auto folder_rows = read_folders(db);
  if (!folder_rows) return fail(folder_rows.error());
  const FolderTree tree = resolve_folders(*folder_rows, collections_);
  auto catalogue =
      read_catalogue(db, tree.folders, searched_collections(collections_, collections), likeness);
  if (!catalogue) return fail(catalogue.error());
  // The rows are read: the snapshot ends, and what is learnt is written in a transaction of
  // its own.
  state_->catalogue.snapshot.reset();
  log.debug("{} files read from the catalogue at {} ms", catalogue->entries.size(), elapsed());

  examine(catalogue->entries);
  log.debug("Files examined on disk at {} ms", elapsed());
  std::vector<LearntDigest> digests;
  std::vector<LearntLooks> looks;
  auto sets = likeness == Likeness::Exact ? exact_sets(*catalogue, digests, callback)
                                          : similar_sets(*catalogue, looks, callback);
  if (!sets) return fail(sets.error());
  log.debug("{} groups found at {} ms; {} digests and {} fingerprints learnt", sets->size(),
            elapsed(), digests.size(), looks.size());
  // What cannot be kept is learnt again next time; the groups found stand.
  if (auto kept = store_digests(db, digests); !kept) {
    log.warn("Cannot keep the digests of the files read: {}", kept.error().to_debug_string());
  }
  if (auto kept = store_looks(db, looks); !kept) {
    log.warn("Cannot keep the fingerprints of the pictures read: {}",
             kept.error().to_debug_string());
  }
  return make_groups(*sets, *catalogue, likeness);
}

}  // namespace plimo
