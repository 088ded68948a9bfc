#!/usr/bin/env node
// Writes the time-zone table "TZQ1": a quadtree of IANA zone names sampled from the
// timezone-boundary-builder polygons of the npm package geo-tz (its "all" data set).
//
// usage: node make_timezones.js PLACES.csv OUT.tzq [maxDepth=9] [samples=4]
//          [--zone-tab=ZONE_TAB --border-depth=N [--near-km=10]]
//
// The world is a grid of 48 x 24 top cells of 7.5 degrees (row 0 at the north, column 0 at
// longitude -180); each top cell is a quadtree whose child order is 2 * south + east (north-west,
// north-east, south-west, south-east). A cell is sampled on a samples x samples lattice plus every
// place of PLACES.csv inside it, so that populated islands and enclaves are never missed. A cell
// One more sample is taken inside every polygon of the geo-tz data, so that small zones such as
// Lord Howe Island are met even where no place of the table lies. A cell
// becomes a leaf when all its samples name one zone; ocean zones (Etc/...) yield to any land zone
// in the cell, so land zones reach out over the coastal sea. At maxDepth the cell takes the most
// frequent zone of its samples.
//
// With --zone-tab (tzdata's zone.tab, which gives each zone a country) and --border-depth, a cell
// at maxDepth whose land zones belong to different countries is split on down to borderDepth, so
// that national borders are drawn finer than the borders between the zones of one country. Only
// cells within --near-km (default 10 km) of a place of PLACES.csv are split so; borders far from
// any place keep the resolution of maxDepth. A cell above maxDepth that its samples give to one
// land zone is then also walked along its edge, so that a national border that only grazes it is
// not missed. Without these options every cell stops at maxDepth and no edge is walked.
//
// File format, little-endian:
//   char magic[4] = "TZQ1"; u16 zone_count; u16 grid_width; u16 grid_height; u16 reserved;
//   u32 node_count;
//   zone_count x { u8 length; char name[length] }   zone id = position, names sorted
//   grid_width * grid_height x u32 ref              row-major, row 0 at the north
//   node_count x 4 x u32 ref                        children north-west, north-east, south-west,
//                                                   south-east
//   ref: a leaf when bit 31 is set, its zone id in the low 16 bits; otherwise a node index.
'use strict';
const fs = require('fs');
const path = require('path');
const geobuf = require('geobuf');
const Pbf = require('pbf');
const { find } = require('geo-tz/all');

const options = new Map(process.argv.slice(2).filter((arg) => arg.startsWith('--'))
  .map((arg) => arg.slice(2).split('=')));
const [placesPath, outPath, depthArg, samplesArg] =
  process.argv.slice(2).filter((arg) => !arg.startsWith('--'));
const MAX_DEPTH = Number(depthArg || 9);
const SAMPLES = Number(samplesArg || 4);
const BORDER_DEPTH = Number(options.get('border-depth') || MAX_DEPTH);
const GRID_WIDTH = 48;
const GRID_HEIGHT = 24;
const TOP_SIZE = 7.5;
// The depth whose cells around the places mark where borders are drawn finer.
const NEAR_DEPTH = 8;
const NEAR_SIZE = TOP_SIZE / 2 ** NEAR_DEPTH;

// Zone name -> country code, from zone.tab; none without --zone-tab.
const zoneCountry = new Map();
if (options.has('zone-tab')) {
  for (const line of fs.readFileSync(options.get('zone-tab'), 'ascii').split('\n')) {
    if (line.startsWith('#') || !line.trim()) continue;
    const [code, , zone] = line.split('\t');
    zoneCountry.set(zone, code);
  }
}

const zoneIds = new Map();
const zoneNames = [];
function zoneId(name) {
  let id = zoneIds.get(name);
  if (id === undefined) {
    id = zoneNames.length;
    zoneIds.set(name, id);
    zoneNames.push(name);
  }
  return id;
}
// Where geo-tz names several zones (disputed areas, exact borders) the first one is taken.
const lookup = (lat, lon) => zoneId(find(lat, lon)[0]);
const isOcean = (id) => zoneNames[id].startsWith('Etc/');

// A point inside a polygon ring given as [lon, lat] pairs: the middle of the widest span that
// the ring cuts out of the parallel through the middle of its bounding box. Null for a ring too
// thin to have one.
function insidePoint(ring) {
  let south = Infinity;
  let north = -Infinity;
  for (const [, lat] of ring) {
    south = Math.min(south, lat);
    north = Math.max(north, lat);
  }
  const lat = (south + north) / 2;
  const crossings = [];
  for (let i = 0; i + 1 < ring.length; i++) {
    const [lon1, lat1] = ring[i];
    const [lon2, lat2] = ring[i + 1];
    if ((lat1 <= lat) !== (lat2 <= lat)) {
      crossings.push(lon1 + ((lat - lat1) * (lon2 - lon1)) / (lat2 - lat1));
    }
  }
  crossings.sort((a, b) => a - b);
  let best = null;
  for (let i = 0; i + 1 < crossings.length; i += 2) {
    if (!best || crossings[i + 1] - crossings[i] > best[1] - best[0]) {
      best = [crossings[i], crossings[i + 1]];
    }
  }
  return best && best[1] > best[0] ? [lat, (best[0] + best[1]) / 2] : null;
}

// One point inside every polygon of the geo-tz data set, walking its index of cells.
function polygonPoints() {
  const dataDirectory = path.join(path.dirname(require.resolve('geo-tz/all')), '..', 'data');
  const index = JSON.parse(
    fs.readFileSync(path.join(dataDirectory, 'timezones.geojson.index.json'), 'utf8'));
  const data = fs.readFileSync(path.join(dataDirectory, 'timezones.geojson.geo.dat'));
  const points = [];
  (function walk(node) {
    if (node.pos >= 0 && node.len) {
      const collection = geobuf.decode(new Pbf(data.subarray(node.pos, node.pos + node.len)));
      for (const feature of collection.features) {
        const { type, coordinates } = feature.geometry;
        for (const polygon of type === 'Polygon' ? [coordinates] : coordinates) {
          const point = insidePoint(polygon[0]);
          if (point) points.push(point);
        }
      }
    } else if (!Array.isArray(node)) {
      for (const key of Object.keys(node).sort()) walk(node[key]);
    }
  })(index.lookup);
  return points;
}

// The forced samples as [lat, lon, zone id]: the places (whose first two CSV fields are never
// quoted) and the polygon points.
const placePoints = fs.readFileSync(placesPath, 'ascii').split('\r\n').slice(1).filter(Boolean)
  .map((line) => line.split(',', 2).map(Number));
const places = placePoints.concat(polygonPoints())
  .map(([lat, lon]) => [lat, lon, lookup(lat, lon)]);

// The cells of depth NEAR_DEPTH (row from the north, column from longitude -180) that lie
// within NEAR_KM of a place.
const NEAR_KM = Number(options.get('near-km') || 10);
const nearKey = (row, column) => row * 1e6 + column;
const nearPlaces = new Set();
if (zoneCountry.size) {
  const rows = Math.ceil(NEAR_KM / (NEAR_SIZE * 111.2));
  for (const [lat, lon] of placePoints) {
    const columns = Math.min(64, Math.ceil(
      NEAR_KM / (NEAR_SIZE * 111.2 * Math.max(0.01, Math.cos((Math.abs(lat) * Math.PI) / 180)))));
    const row = Math.floor((90 - lat) / NEAR_SIZE);
    const column = Math.floor((lon + 180) / NEAR_SIZE);
    for (let i = -rows; i <= rows; i++) {
      for (let j = -columns; j <= columns; j++) nearPlaces.add(nearKey(row + i, column + j));
    }
  }
}

// Whether a position (the north-west corner of a cell when the cell is no larger than one of
// depth NEAR_DEPTH) lies in a cell near a place.
const nearPlace = (lat, lon) => nearPlaces.has(nearKey(Math.floor((90 - lat) / NEAR_SIZE + 1e-9),
  Math.floor((lon + 180) / NEAR_SIZE + 1e-9)));

const countryOf = (id) => zoneCountry.get(zoneNames[id]) || zoneNames[id];

// Whether a cell's land zones belong to more than one country, zones missing from zone.tab
// counting as countries of their own, and the cell lies near a place.
function nationalBorder(candidates, north, west) {
  const countries = new Set(candidates.map(([id]) => countryOf(id)));
  if (countries.size < 2) return false;
  return nearPlace(north, west);
}

// Whether the edge of a cell that its samples give to one land zone meets a land zone of another
// country, walked in steps of a quarter of a cell of maxDepth. A border that crosses the cell
// crosses its edge, unless it closes inside, around a polygon whose inside point is a sample. The
// whole edge is walked, near places or not: a border may cross it far from the places it then
// passes.
const EDGE_STEP = TOP_SIZE / 2 ** (MAX_DEPTH + 2);
function borderOnEdge(id, north, west, size) {
  const country = countryOf(id);
  const steps = Math.ceil(size / EDGE_STEP);
  const other = (lat, lon) => {
    const found = lookup(lat, lon);
    return !isOcean(found) && countryOf(found) !== country;
  };
  for (let k = 0; k <= steps; k++) {
    const t = (size * k) / steps;
    if (other(north, west + t) || other(north - size, west + t) || other(north - t, west) ||
      other(north - t, west + size)) return true;
  }
  return false;
}

function landFirst(entries) {
  const land = entries.filter(([id]) => !isOcean(id));
  return land.length ? land : entries;
}

const nodes = [];  // [ref, ref, ref, ref]; while building, a leaf ref is -1 - zone id

// The cell has its north-west corner at (north, west) and a side of size degrees.
function build(north, west, size, depth, cellPlaces) {
  const counts = new Map();
  const add = (id) => counts.set(id, (counts.get(id) || 0) + 1);
  for (let i = 0; i < SAMPLES; i++) {
    for (let j = 0; j < SAMPLES; j++) {
      add(lookup(north - size * (i + 0.5) / SAMPLES, west + size * (j + 0.5) / SAMPLES));
    }
  }
  for (const place of cellPlaces) add(place[2]);
  const candidates = landFirst([...counts.entries()]);
  if (depth >= MAX_DEPTH &&
    (depth >= BORDER_DEPTH || !zoneCountry.size || !nationalBorder(candidates, north, west))) {
    // The most frequent zone; on equal counts the first met, which is deterministic.
    let best = candidates[0];
    for (const entry of candidates) if (entry[1] > best[1]) best = entry;
    return -1 - best[0];
  }
  if (candidates.length === 1 &&
    (!zoneCountry.size || isOcean(candidates[0][0]) ||
      !borderOnEdge(candidates[0][0], north, west, size))) return -1 - candidates[0][0];
  const half = size / 2;
  const middleLat = north - half;
  const middleLon = west + half;
  const quarters = [[], [], [], []];
  for (const place of cellPlaces) {
    quarters[(place[0] < middleLat ? 2 : 0) + (place[1] >= middleLon ? 1 : 0)].push(place);
  }
  const children = [
    build(north, west, half, depth + 1, quarters[0]),
    build(north, middleLon, half, depth + 1, quarters[1]),
    build(middleLat, west, half, depth + 1, quarters[2]),
    build(middleLat, middleLon, half, depth + 1, quarters[3]),
  ];
  if (children.every((child) => child < 0 && child === children[0])) return children[0];
  nodes.push(children);
  return nodes.length - 1;
}

const started = Date.now();
const grid = [];
for (let row = 0; row < GRID_HEIGHT; row++) {
  for (let column = 0; column < GRID_WIDTH; column++) {
    const north = 90 - TOP_SIZE * row;
    const west = -180 + TOP_SIZE * column;
    const inside = places.filter(([lat, lon]) =>
      lat <= north && lat > north - TOP_SIZE && lon >= west && lon < west + TOP_SIZE);
    grid.push(build(north, west, TOP_SIZE, 0, inside));
  }
}

// Zone ids follow the sorted names, so the file does not depend on the order of sampling.
const order = zoneNames.map((name, id) => [name, id]).sort((a, b) => (a[0] < b[0] ? -1 : 1));
const newId = new Map(order.map(([, id], index) => [id, index]));
const encode = (ref) => (ref < 0 ? (0x80000000 | newId.get(-1 - ref)) >>> 0 : ref);
const names = order.map(([name]) => Buffer.from(name, 'ascii'));
if (names.length > 0xffff || names.some((name) => name.length > 255)) throw new Error('zone table');

const size = 16 + names.reduce((sum, name) => sum + 1 + name.length, 0) + 4 * grid.length +
  16 * nodes.length;
const out = Buffer.alloc(size);
let offset = out.write('TZQ1', 0, 'ascii');
offset = out.writeUInt16LE(names.length, offset);
offset = out.writeUInt16LE(GRID_WIDTH, offset);
offset = out.writeUInt16LE(GRID_HEIGHT, offset);
offset = out.writeUInt16LE(0, offset);
offset = out.writeUInt32LE(nodes.length, offset);
for (const name of names) {
  offset = out.writeUInt8(name.length, offset);
  offset += name.copy(out, offset);
}
for (const ref of grid) offset = out.writeUInt32LE(encode(ref), offset);
for (const node of nodes) for (const ref of node) offset = out.writeUInt32LE(encode(ref), offset);
fs.writeFileSync(outPath, out);
console.error(`${outPath}: ${names.length} zones, ${nodes.length} nodes, ${size} bytes, ` +
  `${((Date.now() - started) / 1000).toFixed(0)} s`);
