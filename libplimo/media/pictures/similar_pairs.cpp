#include "media/pictures/similar_pairs.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "platform/large_array.hpp"
#include "platform/parallel.hpp"

namespace plimo::pictures {
namespace {

// One table of a piece of the hashes: the hashes sorted by the value of that piece, with the
// position where each value's hashes start.
struct PieceTable {
  unsigned shift = 0;
  unsigned bits = 0;
  LargeVector<std::uint32_t> starts;  // 2^bits + 1 entries
  LargeVector<std::uint64_t> hashes;  // side by side, so a look-up reads them in a row
  LargeVector<std::uint32_t> owners;  // the fingerprint of each hash

  [[nodiscard]] std::uint64_t piece(std::uint64_t hash) const noexcept {
    return (hash >> shift) & ((std::uint64_t{1} << bits) - 1);
  }
};

// The hashes filed: the whole frame and the inset of every fingerprint, so a whole frame that
// looks like another picture's inset (a crop of it) is found too.
PieceTable file_piece(std::span<const Fingerprint> fingerprints, unsigned shift, unsigned bits) {
  PieceTable table;
  table.shift = shift;
  table.bits = bits;
  table.starts.assign((std::size_t{1} << bits) + 1, 0);
  for (const Fingerprint& fingerprint : fingerprints) {
    ++table.starts[table.piece(fingerprint.whole) + 1];
    ++table.starts[table.piece(fingerprint.inset) + 1];
  }
  for (std::size_t i = 1; i < table.starts.size(); ++i) table.starts[i] += table.starts[i - 1];
  table.hashes.resize(fingerprints.size() * 2);
  table.owners.resize(fingerprints.size() * 2);
  LargeVector<std::uint32_t> next(table.starts.begin(), table.starts.end() - 1);
  for (std::size_t i = 0; i < fingerprints.size(); ++i) {
    for (const std::uint64_t hash : {fingerprints[i].whole, fingerprints[i].inset}) {
      const std::uint32_t at = next[table.piece(hash)]++;
      table.hashes[at] = hash;
      table.owners[at] = static_cast<std::uint32_t>(i);
    }
  }
  return table;
}

double binomial(unsigned n, unsigned k) {
  double value = 1;
  for (unsigned i = 0; i < k; ++i) value = value * (n - i) / (i + 1);
  return value;
}

// The number of pieces that makes a search cheapest: look-ups, hashes compared and the tables'
// size, for `count` fingerprints. Pieces are at most 24 bits, so a table stays within 64 MiB.
unsigned best_pieces(std::size_t count, int threshold) {
  unsigned best = 64;
  double best_cost = std::numeric_limits<double>::infinity();
  for (unsigned pieces = 3; pieces <= 64; ++pieces) {
    const unsigned bits = 64 / pieces;
    const auto radius = static_cast<unsigned>(threshold) / pieces;
    double probes = 0;
    for (unsigned k = 0; k <= radius; ++k) probes += binomial(bits + 1, k);
    probes *= pieces;
    const double filed = 2.0 * static_cast<double>(count);
    const double compared = probes * filed / std::ldexp(1.0, static_cast<int>(bits));
    const double cost = static_cast<double>(count) * (probes + compared) +
                        pieces * std::ldexp(1.0, static_cast<int>(bits));
    if (cost < best_cost) {
      best_cost = cost;
      best = pieces;
    }
  }
  return best;
}

// Every mask of at most `radius` bits set among the low `bits` bits, the empty one first.
std::vector<std::uint64_t> masks_within(unsigned bits, unsigned radius) {
  std::vector<std::uint64_t> masks{0};
  std::vector<std::uint64_t> last{0};
  std::vector<unsigned> highest{0};  // one past the highest bit set in each of `last`
  for (unsigned round = 0; round < radius; ++round) {
    std::vector<std::uint64_t> next;
    std::vector<unsigned> next_highest;
    for (std::size_t i = 0; i < last.size(); ++i) {
      for (unsigned bit = highest[i]; bit < bits; ++bit) {
        next.push_back(last[i] | (std::uint64_t{1} << bit));
        next_highest.push_back(bit + 1);
      }
    }
    masks.insert(masks.end(), next.begin(), next.end());
    last = std::move(next);
    highest = std::move(next_highest);
  }
  return masks;
}

// The fingerprints ordered by the piece of their whole frame that `table` files.
LargeVector<std::uint32_t> ordered_by_piece(std::span<const Fingerprint> fingerprints,
                                            const PieceTable& table) {
  LargeVector<std::uint32_t> starts((std::size_t{1} << table.bits) + 1, 0);
  for (const Fingerprint& fingerprint : fingerprints) ++starts[table.piece(fingerprint.whole) + 1];
  for (std::size_t i = 1; i < starts.size(); ++i) starts[i] += starts[i - 1];
  LargeVector<std::uint32_t> order(fingerprints.size());
  for (std::uint32_t i = 0; i < fingerprints.size(); ++i) {
    order[starts[table.piece(fingerprints[i].whole)]++] = i;
  }
  return order;
}

}  // namespace

std::vector<std::pair<std::uint32_t, std::uint32_t>> similar_pairs(
    std::span<const Fingerprint> fingerprints, int threshold) {
  using Pair = std::pair<std::uint32_t, std::uint32_t>;
  if (fingerprints.size() < 2 || threshold < 0) return {};
  const unsigned pieces = best_pieces(fingerprints.size(), threshold);
  const auto radius = static_cast<unsigned>(threshold) / pieces;

  std::mutex found_lock;
  std::vector<Pair> found;
  unsigned shift = 0;
  for (unsigned piece = 0; piece < pieces; ++piece) {
    // The first pieces take the bits that 64 / pieces leaves over.
    const unsigned bits = 64 / pieces + (piece < 64 % pieces ? 1 : 0);
    const PieceTable table = file_piece(fingerprints, shift, bits);
    shift += bits;
    const std::vector<std::uint64_t> masks = masks_within(bits, radius);
    // The queries go in the order of their piece, and each mask is tried on a run of them in
    // turn, so the table is read in long ascending stretches rather than at random.
    const LargeVector<std::uint32_t> order = ordered_by_piece(fingerprints, table);
    constexpr std::size_t kRun = 4096;
    const std::size_t runs = (order.size() + kRun - 1) / kRun;
    parallel_for_each_index(0, runs, Split::Balanced, [&](std::size_t run) {
      std::vector<Pair> pairs;
      const std::size_t first = run * kRun;
      const std::size_t last = std::min(order.size(), first + kRun);
      std::vector<std::uint64_t> queries(last - first);
      for (std::size_t at = first; at < last; ++at)
        queries[at - first] = fingerprints[order[at]].whole;
      for (const std::uint64_t mask : masks) {
        for (std::size_t at = first; at < last; ++at) {
          const std::uint32_t i = order[at];
          const std::uint64_t query = queries[at - first];
          const std::uint64_t value = table.piece(query) ^ mask;
          for (std::uint32_t k = table.starts[value]; k < table.starts[value + 1]; ++k) {
            const std::uint32_t other = table.owners[k];
            if (other == i || hash_distance(query, table.hashes[k]) > threshold) continue;
            if (looks_distance(fingerprints[i], fingerprints[other]) > threshold) continue;
            pairs.emplace_back(std::min(i, other), std::max(i, other));
          }
        }
      }
      if (pairs.empty()) return;
      const std::lock_guard lock(found_lock);
      found.insert(found.end(), pairs.begin(), pairs.end());
    });
  }
  std::vector<Pair> pairs = std::move(found);
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  return pairs;
}

}  // namespace plimo::pictures
