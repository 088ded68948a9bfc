#include "store/duplicates.hpp"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <numeric>
#include <unordered_map>

#include "media/pictures/codec_module.hpp"
#include "media/pictures/fingerprint.hpp"
#include "media/pictures/similar_pairs.hpp"
#include "platform/file_hash.hpp"
#include "platform/handle.hpp"
#include "platform/large_array.hpp"
#include "platform/log.hpp"
#include "platform/parallel.hpp"
#include "store/catalogue_rows.hpp"
#include "store/contents.hpp"
#include "store/rows.hpp"
#include "store/sqlite.hpp"

namespace plimo {

namespace {

using namespace rows;

constexpr std::uint32_t kNone = UINT32_MAX;
// A picture whose stored fingerprint says that it cannot be decoded.
constexpr std::uint32_t kUndecodable = UINT32_MAX - 1;

// A catalogued file as the search needs it. A million of these may be held at once: no text of
// its own (its folder's path is shared, its name is read only when it is examined or reported),
// and what is known of its content lies in a side table.
struct Entry {
  std::int64_t id = 0;
  // Its size and time: as the catalogue stored them, until it is examined on disk this run.
  FileState state;
  std::uint32_t folder = 0;      // into Catalogue::folders
  std::uint32_t known = kNone;   // into the digests or fingerprints, made for `state`
  std::uint32_t detail = kNone;  // into Catalogue::details
  bool stored = false;           // the catalogue holds a state of it
  bool examined = false;         // `state` is the file's on disk now, a regular file
  bool moved = false;            // examined in a state other than the one stored, or none
  bool gone = false;             // cannot be examined or read: out of this search
};

// What a file's Files row tells beyond its folder, read for the files examined or reported.
struct Detail {
  std::uint32_t name_at = 0;  // into Catalogue::names
  std::uint32_t name_size = 0;
  DateTime time{};
  std::optional<Resolution> resolution;
};

// The searched files, in the order of their ids, with what the catalogue knows of them.
struct Catalogue {
  LargeVector<Entry> entries;
  std::vector<const ResolvedFolder*> folders;
  LargeVector<Sha256> digests;
  LargeVector<pictures::Fingerprint> fingerprints;
  std::string names;  // the names of the files detailed, one after another
  std::vector<Detail> details;

  [[nodiscard]] const ResolvedFolder& folder(const Entry& entry) const {
    return *folders[entry.folder];
  }

  [[nodiscard]] std::string_view name(const Entry& entry) const {
    const Detail& detail = details[entry.detail];
    return std::string_view(names).substr(detail.name_at, detail.name_size);
  }

  [[nodiscard]] std::string path(const Entry& entry) const {
    const std::string& folder_path = folder(entry).path;
    const std::string_view file_name = name(entry);
    std::string text;
    text.reserve(folder_path.size() + 1 + file_name.size());
    text.append(folder_path).append("/").append(file_name);
    return text;
  }
};

void warn_unreadable(const std::string& path, const Error& error) {
  const ErrorCause* cause = error.source();
  log::database().warn("Cannot read `{}`: {}", log::escaped(path),
                       cause != nullptr ? cause->message : std::string(error.message()));
}

// A Contents row, as the search holds it until the Files rows are read.
struct StoredRow {
  std::int64_t file = 0;
  FileState state;
  std::uint32_t known = kNone;  // into the catalogue's digests or fingerprints, or kUndecodable
};

// Takes in what a Contents row knows of a file: a digest of 32 bytes, or a fingerprint of 16
// (an empty one when the picture cannot be decoded). Anything else is no knowledge.
std::uint32_t take_knowledge(std::span<const std::uint8_t> bytes, Likeness likeness,
                             Catalogue& catalogue) {
  if (likeness == Likeness::Exact) {
    if (bytes.size() != std::tuple_size_v<Sha256>) return kNone;
    Sha256& digest = catalogue.digests.emplace_back();
    std::copy_n(bytes.begin(), digest.size(), digest.begin());
    return static_cast<std::uint32_t>(catalogue.digests.size() - 1);
  }
  if (auto looks = looks_from_bytes(bytes)) {
    catalogue.fingerprints.push_back(*looks);
    return static_cast<std::uint32_t>(catalogue.fingerprints.size() - 1);
  }
  return bytes.empty() ? kUndecodable : kNone;
}

// Every Contents row in the order of its file, with the digest or the fingerprint it holds.
Result<LargeVector<StoredRow>> read_stored(sqlite3* db, Likeness likeness, Catalogue& catalogue) {
  auto query = sql::Statement::prepare(
      db, likeness == Likeness::Exact
              ? "SELECT file, size, modified, sha256 FROM `Contents` ORDER BY file"
              : "SELECT file, size, modified, looks FROM `Contents` ORDER BY file");
  if (!query) return fail(query.error());
  LargeVector<StoredRow> rows;
  auto read = query->for_each_row([&](const sql::Statement& row) -> Status {
    auto file = required_integer(row, 0, "Contents.file");
    auto size = required_integer(row, 1, "Contents.size");
    auto modified = required_integer(row, 2, "Contents.modified");
    for (const Error* error : {file ? nullptr : &file.error(), size ? nullptr : &size.error(),
                               modified ? nullptr : &modified.error()}) {
      if (error != nullptr) return fail(*error);
    }
    if (*size < 0) return fail(column_error("Contents.size", "negative"));
    StoredRow& stored = rows.emplace_back();
    stored.file = *file;
    stored.state = FileState{static_cast<std::uint64_t>(*size), *modified};
    if (row.column_type(3) == SQLITE_BLOB) {
      stored.known = take_knowledge(row.blob(3), likeness, catalogue);
    }
    return {};
  });
  if (!read) return fail(read.error());
  return rows;
}

// Sorts items by their key. Many are sorted by their least significant 16 bits first, for as
// many rounds as the largest key needs, so a million sizes take two or three passes over the
// items; a few, for which clearing the counts of a round would cost more, by comparisons.
struct Keyed {
  std::uint64_t key;
  std::uint32_t item;
};

void sort_by_key(LargeVector<Keyed>& items) {
  constexpr std::size_t kFewItems = 1 << 16;
  if (items.size() < kFewItems) {
    std::sort(items.begin(), items.end(),
              [](const Keyed& left, const Keyed& right) { return left.key < right.key; });
    return;
  }
  std::uint64_t largest = 0;
  for (const Keyed& item : items) largest = std::max(largest, item.key);
  constexpr unsigned kBits = 16;
  LargeVector<Keyed> other(items.size());
  std::vector<std::uint32_t> starts((std::size_t{1} << kBits) + 1);
  for (unsigned shift = 0; shift < 64 && (largest >> shift) != 0; shift += kBits) {
    std::fill(starts.begin(), starts.end(), 0);
    for (const Keyed& item : items) ++starts[((item.key >> shift) & 0xFFFF) + 1];
    for (std::size_t b = 1; b < starts.size(); ++b) starts[b] += starts[b - 1];
    for (const Keyed& item : items) other[starts[(item.key >> shift) & 0xFFFF]++] = item;
    items.swap(other);
  }
}

// The items of runs of two or more equal keys, in the order of their keys.
std::vector<std::uint32_t> sharing_a_key(LargeVector<Keyed> keyed) {
  sort_by_key(keyed);
  std::vector<std::uint32_t> shared;
  for (std::size_t i = 0; i < keyed.size();) {
    std::size_t end = i + 1;
    while (end < keyed.size() && keyed[end].key == keyed[i].key) ++end;
    if (end - i >= 2) {
      for (std::size_t k = i; k < end; ++k) shared.push_back(keyed[k].item);
    }
    i = end;
  }
  return shared;
}

// Takes in the name, time and resolution of a file from the Files columns of `row` from
// `first` on: filename, time, res_x, res_y.
Status take_detail(const sql::Statement& row, int first, Entry& entry, Catalogue& catalogue) {
  auto filename = required_text(row, first, "filename");
  auto time = required_integer(row, first + 1, "time");
  auto width = optional_int32(row, first + 2, "res_x");
  auto height = optional_int32(row, first + 3, "res_y");
  for (const Error* error :
       {filename ? nullptr : &filename.error(), time ? nullptr : &time.error(),
        width ? nullptr : &width.error(), height ? nullptr : &height.error()}) {
    if (error != nullptr) return fail(*error);
  }
  if (auto ok = check_name(*filename, "filename"); !ok) return fail(ok.error());
  Detail& detail = catalogue.details.emplace_back();
  detail.name_at = static_cast<std::uint32_t>(catalogue.names.size());
  detail.name_size = static_cast<std::uint32_t>(filename->size());
  catalogue.names.append(*filename);
  detail.time = from_nanoseconds(*time);
  if (*width && *height) detail.resolution = Resolution{**width, **height};
  entry.detail = static_cast<std::uint32_t>(catalogue.details.size() - 1);
  return {};
}

// Every file of the searched collections (pictures only for a search by looks) with what is
// stored of it: the Contents table first, then the Files table beside it, both in the order of
// the ids. The details of the files that will be examined are taken in on the way (those the
// catalogue holds nothing of; for exact duplicates those whose stored size another file has too,
// for look-alikes those without a fingerprint); others are looked up when they are needed.
Result<Catalogue> read_catalogue(sqlite3* db, const ResolvedFolders& folders,
                                 const std::vector<bool>& searched, Likeness likeness) {
  Catalogue catalogue;
  std::unordered_map<std::int64_t, std::uint32_t> folder_index;
  for (const auto& [id, folder] : folders) {
    if (folder.collection == kNoCollection || !searched[folder.collection]) continue;
    folder_index.emplace(id, static_cast<std::uint32_t>(catalogue.folders.size()));
    catalogue.folders.push_back(&folder);
  }

  auto stored = read_stored(db, likeness, catalogue);
  if (!stored) return fail(stored.error());
  std::vector<bool> detailed(stored->size(), false);
  if (likeness == Likeness::Exact) {
    LargeVector<Keyed> sizes;
    sizes.reserve(stored->size());
    for (std::uint32_t i = 0; i < stored->size(); ++i) {
      if ((*stored)[i].state.size > 0) sizes.push_back({(*stored)[i].state.size, i});
    }
    for (const std::uint32_t i : sharing_a_key(std::move(sizes))) detailed[i] = true;
  } else {
    for (std::size_t i = 0; i < stored->size(); ++i) detailed[i] = (*stored)[i].known == kNone;
  }

  std::string text = "SELECT id, parent, filename, time, res_x, res_y FROM `Files`";
  if (likeness == Likeness::Similar) {
    text += fmt::format(" WHERE type IN ({}, {})", static_cast<int>(Type::Image),
                        static_cast<int>(Type::PanoramicImage));
  }
  text += " ORDER BY id";
  auto files = sql::Statement::prepare(db, text);
  if (!files) return fail(files.error());
  catalogue.entries.reserve(stored->size());
  std::size_t next = 0;  // the first stored row of a file not read yet
  // Files of one folder mostly follow each other: the last folder found is tried first.
  std::int64_t last_parent = 0;
  auto last_folder = folder_index.end();
  auto read = files->for_each_row([&](const sql::Statement& row) -> Status {
    auto id = required_integer(row, 0, "id");
    if (!id) return fail(id.error());
    auto parent = required_integer(row, 1, "parent");
    if (!parent) return fail(parent.error());
    if (last_folder == folder_index.end() || *parent != last_parent) {
      last_folder = folder_index.find(*parent);
      last_parent = *parent;
    }
    if (last_folder == folder_index.end()) return {};
    Entry& entry = catalogue.entries.emplace_back();
    entry.id = *id;
    entry.folder = last_folder->second;
    while (next < stored->size() && (*stored)[next].file < *id) ++next;
    if (next < stored->size() && (*stored)[next].file == *id) {
      entry.state = (*stored)[next].state;
      entry.known = (*stored)[next].known;
      entry.stored = true;
      if (!detailed[next]) return {};
    }
    return take_detail(row, 2, entry, catalogue);
  });
  if (!read) return fail(read.error());
  return catalogue;
}

// Reads the details of each of `wanted` (entry indices in ascending order) not detailed yet, by
// their ids.
Status read_details(sqlite3* db, Catalogue& catalogue, const std::vector<std::uint32_t>& wanted) {
  std::optional<sql::Statement> query;
  for (const std::uint32_t i : wanted) {
    Entry& entry = catalogue.entries[i];
    if (entry.detail != kNone) continue;
    if (!query) {
      auto prepared = sql::Statement::prepare(
          db, "SELECT filename, time, res_x, res_y FROM `Files` WHERE id = ?1");
      if (!prepared) return fail(prepared.error());
      query.emplace(std::move(*prepared));
    }
    query->bind(1, entry.id);
    auto row = query->step();
    if (!row) return fail(row.error());
    if (!*row) return fail(Error::sqlite("A file's row is missing from its snapshot"));
    if (auto ok = take_detail(*query, 0, entry, catalogue); !ok) return ok;
    query->reset();
  }
  return {};
}

// Examines each of `indices` on disk, on the pool. The files are taken a folder at a time, in
// runs of at most kExaminedTogether: a run of many files opens its folder once and examines them
// by their names, which spares the system a walk down the whole path for each, a run of few
// examines them by their paths, which spares it the opening and closing. A file that cannot be
// examined is logged and gone from the search; a file whose state differs from what was stored
// loses what was known of it. Returns whether any file changed or went.
bool examine(Catalogue& catalogue, const std::vector<std::uint32_t>& indices) {
  constexpr std::uint32_t kExaminedTogether = 64;
  constexpr std::uint32_t kOpenFolderFrom = 8;
  LargeVector<Entry>& entries = catalogue.entries;
  // The indices by folder, each folder's in a row.
  std::vector<std::uint32_t> starts(catalogue.folders.size() + 1, 0);
  for (const std::uint32_t i : indices) ++starts[entries[i].folder + 1];
  for (std::size_t f = 1; f < starts.size(); ++f) starts[f] += starts[f - 1];
  std::vector<std::uint32_t> order(indices.size());
  {
    std::vector<std::uint32_t> next(starts.begin(), starts.end() - 1);
    for (const std::uint32_t i : indices) order[next[entries[i].folder]++] = i;
  }

  struct Run {
    std::uint32_t folder;
    std::uint32_t first;  // into `order`
    std::uint32_t end;
  };

  std::vector<Run> runs;
  for (std::uint32_t f = 0; f + 1 < starts.size(); ++f) {
    for (std::uint32_t at = starts[f]; at < starts[f + 1]; at += kExaminedTogether) {
      runs.push_back(Run{f, at, std::min(starts[f + 1], at + kExaminedTogether)});
    }
  }
  std::vector<std::optional<FileState>> found(indices.size());
  parallel_for_each_index(0, runs.size(), Split::Balanced, [&](std::size_t r) {
    const Run run = runs[r];
    const std::string& folder = catalogue.folders[run.folder]->path;
    const Descriptor directory(run.end - run.first >= kOpenFolderFrom
                                   ? ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)
                                   : -1);
    for (std::uint32_t at = run.first; at < run.end; ++at) {
      const Entry& entry = entries[order[at]];
      const std::string name(catalogue.name(entry));
      auto state = directory.get() >= 0
                       ? regular_file_state_at(directory.get(), name.c_str(), folder)
                       : regular_file_state(catalogue.path(entry));
      if (!state) {
        warn_unreadable(catalogue.path(entry), state.error());
        continue;
      }
      found[at] = *state;
    }
  });
  bool changed = false;
  for (std::size_t at = 0; at < order.size(); ++at) {
    Entry& entry = entries[order[at]];
    entry.examined = true;
    if (!found[at]) {
      entry.gone = true;
      changed = true;
    } else if (!entry.stored || *found[at] != entry.state) {
      changed = changed || entry.state != *found[at];
      entry.state = *found[at];
      entry.known = kNone;
      entry.moved = true;
    }
  }
  return changed;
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
        work(i);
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

DuplicateFile duplicate_file(const Catalogue& catalogue, const Entry& entry) {
  const Detail& detail = catalogue.details[entry.detail];
  DuplicateFile file;
  file.id = entry.id;
  file.path = Utf8Path(catalogue.path(entry));
  file.collection = catalogue.folder(entry).collection;
  file.size = entry.state.size;
  file.time = detail.time;
  file.resolution = detail.resolution;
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
      group.files.push_back(duplicate_file(catalogue, catalogue.entries[index]));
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
        return catalogue.fingerprints[catalogue.entries[set[order[i]]].known];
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

// What a search learnt, to be stored once its snapshot has ended.
struct Learnt {
  std::vector<LearntDigest> digests;
  std::vector<LearntLooks> looks;
  std::vector<LearntState> states;
};

// The states found on disk that the catalogue did not hold and that nothing else learnt
// carries: the next search takes the sizes from them.
void learn_states(const Catalogue& catalogue, Learnt& learnt) {
  for (const Entry& entry : catalogue.entries) {
    if (entry.moved && !entry.gone && entry.known == kNone) {
      learnt.states.push_back(LearntState{entry.id, entry.state});
    }
  }
}

// The files of `candidates` not examined yet, in ascending order.
std::vector<std::uint32_t> not_examined(const Catalogue& catalogue,
                                        const std::vector<std::uint32_t>& candidates) {
  std::vector<std::uint32_t> indices;
  for (const std::uint32_t i : candidates) {
    const Entry& entry = catalogue.entries[i];
    if (!entry.examined && !entry.gone) indices.push_back(i);
  }
  std::sort(indices.begin(), indices.end());
  return indices;
}

// After this many rounds of files found changed, every file left is examined at once.
constexpr int kRoundsBeforeExaminingAll = 8;

// The files that must be examined before any search: those the catalogue holds no state of, and
// every file once the rounds run long.
std::vector<std::uint32_t> first_to_examine(const Catalogue& catalogue, bool everything) {
  std::vector<std::uint32_t> indices;
  for (std::uint32_t i = 0; i < catalogue.entries.size(); ++i) {
    const Entry& entry = catalogue.entries[i];
    if (!entry.examined && !entry.gone && (everything || !entry.stored)) indices.push_back(i);
  }
  return indices;
}

// Exact duplicates: files of one size whose digests are equal.
//
// Sizes come from the catalogue: a file is examined on disk only when it shares its size with
// another (or when the catalogue holds none of it), and read only when its digest was made for
// another state. A file found changed may come to share a size with files not examined yet, so
// the sizes are grouped again until every file of a shared size has been examined and has a
// digest; every file of a group was examined in this search.
Result<std::vector<std::vector<std::uint32_t>>> exact_sets(sqlite3* db, Catalogue& catalogue,
                                                           Learnt& learnt,
                                                           const ProgressCallback& callback) {
  LargeVector<Entry>& entries = catalogue.entries;
  int rounds = 0;
  bool regroup = true;
  std::vector<std::uint32_t> shared;  // the files whose size another file has too
  const auto examine_these = [&](const std::vector<std::uint32_t>& indices) -> Status {
    if (indices.empty()) return {};
    if (auto ok = read_details(db, catalogue, indices); !ok) return ok;
    if (examine(catalogue, indices)) regroup = true;
    return {};
  };
  if (auto ok = examine_these(first_to_examine(catalogue, false)); !ok) return fail(ok.error());
  for (;;) {
    if (regroup) {
      if (++rounds > kRoundsBeforeExaminingAll) {
        if (auto ok = examine_these(first_to_examine(catalogue, true)); !ok) {
          return fail(ok.error());
        }
      }
      regroup = false;
      LargeVector<Keyed> sizes;
      sizes.reserve(entries.size());
      for (std::uint32_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].gone && entries[i].state.size > 0) {
          sizes.push_back({entries[i].state.size, i});
        }
      }
      shared = sharing_a_key(std::move(sizes));
    }
    const std::vector<std::uint32_t> to_examine = not_examined(catalogue, shared);
    if (!to_examine.empty()) {
      if (auto ok = examine_these(to_examine); !ok) return fail(ok.error());
      continue;
    }

    std::vector<std::uint32_t> to_read;
    for (const std::uint32_t i : shared) {
      if (!entries[i].gone && entries[i].known == kNone) to_read.push_back(i);
    }
    if (to_read.empty()) break;
    std::vector<std::optional<HashedFile>> hashed(to_read.size());
    CancelToken cancel;
    run_counted(to_read, callback, cancel, [&](std::size_t slot) {
      const std::string path = catalogue.path(entries[to_read[slot]]);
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
        entry.gone = true;
        regroup = true;
        continue;
      }
      catalogue.digests.push_back(hashed[slot]->digest);
      entry.known = static_cast<std::uint32_t>(catalogue.digests.size() - 1);
      learnt.digests.push_back(LearntDigest{entry.id, entry.state, hashed[slot]->digest});
    }
  }
  learn_states(catalogue, learnt);

  // By size and digest: the digest's first eight bytes side by side, the whole digest only
  // where they are equal.
  struct ByDigest {
    std::uint64_t size;
    std::uint64_t head;
    std::uint32_t entry;
  };

  std::vector<ByDigest> known;
  for (const std::uint32_t i : shared) {
    if (entries[i].gone) continue;
    std::uint64_t head = 0;
    for (std::size_t b = 0; b < 8; ++b) {
      head = (head << 8) | catalogue.digests[entries[i].known][b];
    }
    known.push_back(ByDigest{entries[i].state.size, head, i});
  }
  const auto digest = [&](const ByDigest& item) -> const Sha256& {
    return catalogue.digests[entries[item.entry].known];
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

// Decodes each of `indices` at a reduced scale on the pool and keeps its fingerprint, or that
// it cannot be decoded.
Status decode(Catalogue& catalogue, const std::vector<std::uint32_t>& indices, Learnt& learnt,
              const ProgressCallback& callback) {
  LargeVector<Entry>& entries = catalogue.entries;
  std::vector<std::optional<pictures::Fingerprint>> decoded(indices.size());
  std::optional<Error> failure;
  std::mutex failure_lock;
  CancelToken cancel;
  run_counted(indices, callback, cancel, [&](std::size_t slot) {
    if (auto module = pictures::codec_module(ErrorKind::Image); !module) {
      const std::lock_guard lock(failure_lock);
      if (!failure) failure = std::move(module.error());
      cancel.cancel();
      return;
    }
    const std::string path = catalogue.path(entries[indices[slot]]);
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
  for (std::size_t slot = 0; slot < indices.size(); ++slot) {
    Entry& entry = entries[indices[slot]];
    if (decoded[slot]) {
      catalogue.fingerprints.push_back(*decoded[slot]);
      entry.known = static_cast<std::uint32_t>(catalogue.fingerprints.size() - 1);
    } else {
      entry.known = kUndecodable;
    }
    learnt.looks.push_back(LearntLooks{entry.id, entry.state, decoded[slot]});
  }
  return {};
}

// Pictures that look the same: those within the threshold of another of their group.
//
// Fingerprints come from the catalogue: a picture is examined on disk only when it has none
// stored (it is then decoded at a reduced scale) or when it has a look-alike; one found changed
// is decoded again and the pairs looked for again, until every picture of a pair has been
// examined in this search.
Result<std::vector<std::vector<std::uint32_t>>> similar_sets(sqlite3* db, Catalogue& catalogue,
                                                             Learnt& learnt,
                                                             const ProgressCallback& callback) {
  LargeVector<Entry>& entries = catalogue.entries;
  std::vector<std::uint32_t> to_examine;
  for (std::uint32_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].stored || entries[i].known == kNone) to_examine.push_back(i);
  }
  int rounds = 0;
  std::vector<std::uint32_t> pictures;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  for (;;) {
    if (++rounds > kRoundsBeforeExaminingAll) {
      const std::vector<std::uint32_t> rest = first_to_examine(catalogue, true);
      to_examine.insert(to_examine.end(), rest.begin(), rest.end());
    }
    const std::vector<std::uint32_t> fresh = not_examined(catalogue, to_examine);
    if (auto ok = read_details(db, catalogue, fresh); !ok) return fail(ok.error());
    examine(catalogue, fresh);
    std::vector<std::uint32_t> to_decode;
    for (const std::uint32_t i : to_examine) {
      if (!entries[i].gone && entries[i].known == kNone) to_decode.push_back(i);
    }
    if (auto ok = decode(catalogue, to_decode, learnt, callback); !ok) return fail(ok.error());

    pictures.clear();
    LargeVector<pictures::Fingerprint> looks;
    for (std::uint32_t i = 0; i < entries.size(); ++i) {
      if (entries[i].gone || entries[i].known >= kUndecodable) continue;
      pictures.push_back(i);
      looks.push_back(catalogue.fingerprints[entries[i].known]);
    }
    pairs = pictures::similar_pairs(looks, pictures::kSimilarDistance);
    std::vector<std::uint32_t> members;
    for (const auto& [left, right] : pairs) {
      members.push_back(pictures[left]);
      members.push_back(pictures[right]);
    }
    to_examine = not_examined(catalogue, members);
    to_examine.erase(std::unique(to_examine.begin(), to_examine.end()), to_examine.end());
    if (to_examine.empty()) break;
    if (auto ok = read_details(db, catalogue, to_examine); !ok) return fail(ok.error());
    // Unchanged, every picture of a pair is confirmed and the pairs stand.
    if (!examine(catalogue, to_examine)) break;
    // A picture changed or went: the changed are decoded again, and the pairs looked for again.
    std::erase_if(to_examine,
                  [&](std::uint32_t i) { return entries[i].gone || entries[i].known != kNone; });
  }
  learn_states(catalogue, learnt);

  std::vector<std::uint32_t> parent(pictures.size());
  std::iota(parent.begin(), parent.end(), 0);
  for (const auto& [left, right] : pairs) {
    const std::uint32_t a = root_of(parent, left);
    const std::uint32_t b = root_of(parent, right);
    if (a != b) parent[std::max(a, b)] = std::min(a, b);
  }
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> by_root;
  for (const auto& [left, right] : pairs) {
    for (const std::uint32_t i : {left, right}) by_root[root_of(parent, i)].push_back(pictures[i]);
  }
  std::vector<std::vector<std::uint32_t>> sets;
  for (auto& [root, set] : by_root) {
    std::sort(set.begin(), set.end());
    set.erase(std::unique(set.begin(), set.end()), set.end());
    sets.push_back(std::move(set));
  }
  return sets;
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
  log.debug("{} files read from the catalogue at {} ms", catalogue->entries.size(), elapsed());

  Learnt learnt;
  auto sets = likeness == Likeness::Exact ? exact_sets(db, *catalogue, learnt, callback)
                                          : similar_sets(db, *catalogue, learnt, callback);
  if (!sets) return fail(sets.error());
  std::vector<std::uint32_t> members;
  for (const std::vector<std::uint32_t>& set : *sets) {
    members.insert(members.end(), set.begin(), set.end());
  }
  std::sort(members.begin(), members.end());
  if (auto ok = read_details(db, *catalogue, members); !ok) return fail(ok.error());
  // The rows are read: the snapshot ends, and what is learnt is written in a transaction of
  // its own.
  state_->catalogue.snapshot.reset();
  log.debug(
      "{} groups found at {} ms, {} files examined; {} digests, {} fingerprints and {} states "
      "learnt",
      sets->size(), elapsed(),
      std::count_if(catalogue->entries.begin(), catalogue->entries.end(),
                    [](const Entry& entry) { return entry.examined; }),
      learnt.digests.size(), learnt.looks.size(), learnt.states.size());
  // What cannot be kept is learnt again next time; the groups found stand.
  if (auto kept = store_digests(db, learnt.digests); !kept) {
    log.warn("Cannot keep the digests of the files read: {}", kept.error().to_debug_string());
  }
  if (auto kept = store_looks(db, learnt.looks); !kept) {
    log.warn("Cannot keep the fingerprints of the pictures read: {}",
             kept.error().to_debug_string());
  }
  if (auto kept = store_states(db, learnt.states); !kept) {
    log.warn("Cannot keep the sizes of the files examined: {}", kept.error().to_debug_string());
  }
  return make_groups(*sets, *catalogue, likeness);
}

}  // namespace plimo
