#!/usr/bin/env node
// Lists the time zones whose territory holds more than one country, and the countries that have
// no zone of their own: it compares the zone polygons of geo-tz (the ones data/timezones.tzq is
// sampled from) with the country polygons, on positions spread evenly over the sphere, and the
// zone of every place of data/places.csv with that place's country.
//
// usage: NODE_PATH=tools/node_modules node bench/border-check/zone-overlaps.js [count=1000000]
//
// Positions south of 60 degrees south are left out: all of that is Antarctica (AQ), which the
// boundaries split among ocean zones and the zones of a few stations.
// A pair (zone, country) is listed when it is not in data/zone_countries.csv and holds at least
// 0.5 % of the zone's positions, or 20 positions, or one place of places.csv that lies inside the
// polygon of its own country; fewer than that is taken for the
// difference between the two sets of borders.
'use strict';
const fs = require('fs');
const path = require('path');
const { find } = require('geo-tz/all');
const countries = require('./countries');
const { readPlaces, seededRandom, sovereignOf } = require('./geo');

const root = path.join(__dirname, '..', '..');
const count = Number(process.argv[2] || 1000000);

const table = new Map();  // zone -> Set of countries
for (const line of fs.readFileSync(path.join(root, 'data', 'zone_countries.csv'), 'ascii')
  .split('\n').slice(1).filter(Boolean)) {
  const [zone, cc] = line.split(',');
  if (!table.has(zone)) table.set(zone, new Set());
  if (cc) table.get(zone).add(cc);
}

const polygons = countries.load();
const areaCounts = new Map();   // zone -> Map country -> positions
const placeCounts = new Map();  // zone -> Map country -> places
const add = (map, zone, cc) => {
  if (!map.has(zone)) map.set(zone, new Map());
  const m = map.get(zone);
  m.set(cc, (m.get(cc) || 0) + 1);
};

const random = seededRandom(20251218);
const areaExamples = new Map();
for (let i = 0; i < count; i++) {
  const lat = (Math.asin(2 * random() - 1) * 180) / Math.PI;
  const lon = 360 * random() - 180;
  // South of 60 degrees south everything is Antarctica, whatever zone the boundaries give.
  if (lat < -60) continue;
  const zone = find(lat, lon)[0];
  const held = polygons.countriesAt(lat, lon);
  // Where the polygons overlap (a country and its overseas territory, disputed land), a position
  // that one of the zone's own countries holds is no sign of another country, nor is one that
  // the polygons give to the country a zone's territory belongs to.
  const listed = table.get(zone) || new Set();
  if (held.some((cc) => listed.has(cc)) ||
    [...listed].some((cc) => held.includes(sovereignOf(cc)))) {
    add(areaCounts, zone, [...listed][0]);
    continue;
  }
  for (const cc of held.length ? held : ['']) {
    add(areaCounts, zone, cc);
    const key = `${zone} ${cc}`;
    if (!areaExamples.has(key)) areaExamples.set(key, `${lat.toFixed(4)},${lon.toFixed(4)}`);
  }
}
const places = readPlaces(path.join(root, 'data', 'places.csv'));
const placeExamples = new Map();
for (const { lat, lon, cc } of places) {
  const zone = find(lat, lon)[0];
  // A place counts for its zone when its own country's polygon holds it, so that places that
  // GeoNames puts a little off their side of a border do not count.
  if (!polygons.countriesAt(lat, lon).includes(cc) || lat < -60) continue;
  add(placeCounts, zone, cc);
  const key = `${zone} ${cc}`;
  if (!placeExamples.has(key)) placeExamples.set(key, `${lat},${lon}`);
}

console.log(`${count} positions, ${places.length} places`);
console.log('zone | listed | other country: positions (share of the zone) at one of them, places at one of them');
const zones = [...new Set([...areaCounts.keys(), ...placeCounts.keys()])].sort();
const countriesWithZone = new Set();
for (const zone of zones) {
  const listed = table.get(zone) || new Set();
  for (const cc of listed) countriesWithZone.add(cc);
  const area = areaCounts.get(zone) || new Map();
  const placed = placeCounts.get(zone) || new Map();
  const total = [...area.values()].reduce((a, b) => a + b, 0);
  const others = [];
  for (const cc of new Set([...area.keys(), ...placed.keys()])) {
    if (cc === '' || listed.has(cc)) continue;
    const n = area.get(cc) || 0;
    const p = placed.get(cc) || 0;
    if (n >= 20 || n >= 0.005 * total || p > 0) {
      const key = `${zone} ${cc}`;
      const share = total ? ` (${((100 * n) / total).toFixed(2)} %)` : '';
      const example = n ? ` at ${areaExamples.get(key)}` : '';
      const placeExample = p ? ` at ${placeExamples.get(key)}` : '';
      others.push(`${cc}: ${n}${share}${example}, ${p} places${placeExample}`);
    }
  }
  if (others.length) console.log(`${zone} | ${[...listed].join(' ')} | ${others.join('; ')}`);
}
// Countries of the polygons that no zone lists: their land takes the country of another zone.
const missing = new Map();
for (const [zone, area] of areaCounts) {
  for (const [cc, n] of area) {
    if (cc && !countriesWithZone.has(cc)) {
      if (!missing.has(cc)) missing.set(cc, []);
      missing.get(cc).push(`${zone} ${n}`);
    }
  }
}
for (const [cc, list] of [...missing].sort()) {
  console.log(`country without a zone: ${cc}: ${list.join(', ')}`);
}
