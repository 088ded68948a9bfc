// Small helpers shared by the border check scripts: the place table, a seeded random source,
// positions on the sphere and a nearest-place search.
'use strict';
const fs = require('fs');

const EARTH_KM = 6371.0088;
const RAD = Math.PI / 180;

// The places of data/places.csv as { lat, lon, cc } in file order. The first two fields are never
// quoted and the country code is the last field.
function readPlaces(path) {
  return fs.readFileSync(path, 'ascii').split('\r\n').slice(1).filter(Boolean).map((line) => {
    const comma = line.indexOf(',');
    return {
      lat: Number(line.slice(0, comma)),
      lon: Number(line.slice(comma + 1, line.indexOf(',', comma + 1))),
      cc: line.slice(line.lastIndexOf(',') + 1),
    };
  });
}

// A linear congruential generator, the same everywhere node runs.
function seededRandom(seed) {
  let state = seed >>> 0;
  return () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 4294967296;
  };
}

// The position at distance km from (lat, lon) along the initial bearing (degrees from north).
function destination(lat, lon, km, bearing) {
  const d = km / EARTH_KM;
  const p1 = lat * RAD;
  const t = bearing * RAD;
  const p2 = Math.asin(Math.sin(p1) * Math.cos(d) + Math.cos(p1) * Math.sin(d) * Math.cos(t));
  const l2 = lon * RAD + Math.atan2(Math.sin(t) * Math.sin(d) * Math.cos(p1),
    Math.cos(d) - Math.sin(p1) * Math.sin(p2));
  let out = l2 / RAD;
  out = ((out + 540) % 360) - 180;
  return [p2 / RAD, out];
}

// Overseas territories with their own alpha-2 code, by the country they belong to. The country
// polygons draw some of them as part of that country only.
const SOVEREIGN = {
  FR: 'BL GF GP MF MQ NC PF PM RE TF WF YT',
  US: 'AS GU MP PR UM VI',
  NL: 'AW BQ CW SX',
  AU: 'CC CX HM NF',
  NO: 'BV SJ',
  FI: 'AX',
  CN: 'HK MO',
  DK: 'FO GL',
  GB: 'AI BM FK GG GI GS IM IO JE KY MS PN SH TC VG',
  NZ: 'CK NU TK',
};
const sovereigns = new Map();
for (const [sovereign, list] of Object.entries(SOVEREIGN)) {
  for (const cc of list.split(' ')) sovereigns.set(cc, sovereign);
}
// The country a territory belongs to, undefined for any other code.
const sovereignOf = (cc) => sovereigns.get(cc);

function unit(lat, lon) {
  const p = lat * RAD;
  const l = lon * RAD;
  return [Math.cos(p) * Math.cos(l), Math.cos(p) * Math.sin(l), Math.sin(p)];
}

// A k-d tree over unit vectors: the nearest point by chord distance, which orders points as the
// great-circle distance does.
class NearestTree {
  constructor(points) {  // points: [{ lat, lon, ... }]
    this.points = points;
    const n = points.length;
    this.xyz = new Float64Array(3 * n);
    points.forEach((p, i) => this.xyz.set(unit(p.lat, p.lon), 3 * i));
    this.order = Int32Array.from({ length: n }, (_, i) => i);
    this.axis = new Int8Array(n);
    this.build(0, n, 0);
  }

  build(begin, end, depth) {
    if (end - begin <= 1) return;
    // The widest axis of the range splits it at its median.
    const low = [Infinity, Infinity, Infinity];
    const high = [-Infinity, -Infinity, -Infinity];
    for (let i = begin; i < end; i++) {
      for (let k = 0; k < 3; k++) {
        const v = this.xyz[3 * this.order[i] + k];
        if (v < low[k]) low[k] = v;
        if (v > high[k]) high[k] = v;
      }
    }
    let axis = 0;
    for (let k = 1; k < 3; k++) if (high[k] - low[k] > high[axis] - low[axis]) axis = k;
    const slice = Array.from(this.order.subarray(begin, end));
    slice.sort((a, b) => this.xyz[3 * a + axis] - this.xyz[3 * b + axis] || a - b);
    this.order.set(slice, begin);
    const middle = (begin + end) >> 1;
    this.axis[middle] = axis;
    this.build(begin, middle, depth + 1);
    this.build(middle + 1, end, depth + 1);
  }

  // The nearest point to (lat, lon), or null for an empty tree.
  nearest(lat, lon) {
    const q = unit(lat, lon);
    let best = -1;
    let bestDistance = Infinity;
    const visit = (begin, end) => {
      if (begin >= end) return;
      const middle = (begin + end) >> 1;
      const index = this.order[middle];
      const dx = this.xyz[3 * index] - q[0];
      const dy = this.xyz[3 * index + 1] - q[1];
      const dz = this.xyz[3 * index + 2] - q[2];
      const distance = dx * dx + dy * dy + dz * dz;
      if (distance < bestDistance || (distance === bestDistance && index < best)) {
        bestDistance = distance;
        best = index;
      }
      if (end - begin === 1) return;
      const axis = this.axis[middle];
      const delta = q[axis] - this.xyz[3 * index + axis];
      const [first, second] = delta < 0 ?
        [[begin, middle], [middle + 1, end]] : [[middle + 1, end], [begin, middle]];
      visit(first[0], first[1]);
      if (delta * delta <= bestDistance) visit(second[0], second[1]);
    };
    visit(0, this.points.length);
    return best < 0 ? null : { place: this.points[best], chord2: bestDistance };
  }
}

module.exports = {
  EARTH_KM, RAD, readPlaces, seededRandom, destination, NearestTree, sovereignOf,
};
