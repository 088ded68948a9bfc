#!/usr/bin/env node
// Measures two rules for the country of a position on the border check set of generate.js:
//   nearest  the country of the nearest place of data/places.csv;
//   zone     south of 60 degrees south Antarctica (AQ); elsewhere the countries of the position's
//            time zone in data/zone_countries.csv, the one of them whose place is nearest when
//            there are several; the nearest place's country in an ocean zone (Etc/...).
// The zone rule is measured with the TZQ1 table, as the library reads it, and with the exact
// zone polygons of geo-tz, which shows what is lost to the table's sampling.
//
// usage: NODE_PATH=tools/node_modules node bench/border-check/measure.js POSITIONS.csv
//          [TABLE.tzq=data/timezones.tzq] [WRONG.csv] [LIBRARY.csv]
//
// LIBRARY.csv, when given, holds the answers of the library itself for the same positions, row
// by row (bench/place_countries), scored as the rule "library".
//
// A position at sea outside any territorial waters (no country in the set) is not counted. An
// answer is right when the polygons give that country, or the country it belongs to: the polygons
// draw some overseas territories, such as Guadeloupe, as part of France only. WRONG.csv, when
// given, receives the positions the zone rule gets wrong.
'use strict';
const fs = require('fs');
const path = require('path');
const { find } = require('geo-tz/all');
const tzq = require(path.join(__dirname, '..', '..', 'tools', 'tzq'));
const { readPlaces, NearestTree, sovereignOf } = require('./geo');

const root = path.join(__dirname, '..', '..');
const [positionsPath, tablePath = path.join(root, 'data', 'timezones.tzq'), wrongPath,
  libraryPath] = process.argv.slice(2);

const places = readPlaces(path.join(root, 'data', 'places.csv'));
const everywhere = new NearestTree(places);
const byCountry = new Map();
for (const place of places) {
  if (!byCountry.has(place.cc)) byCountry.set(place.cc, []);
  byCountry.get(place.cc).push(place);
}
const trees = new Map([...byCountry].map(([cc, list]) => [cc, new NearestTree(list)]));

const zoneCountries = new Map();
for (const line of fs.readFileSync(path.join(root, 'data', 'zone_countries.csv'), 'ascii')
  .split('\n').slice(1).filter(Boolean)) {
  const [zone, cc] = line.split(',');
  if (!zoneCountries.has(zone)) zoneCountries.set(zone, []);
  if (cc) zoneCountries.get(zone).push(cc);
}

const nearestRule = (lat, lon) => everywhere.nearest(lat, lon).place.cc;
function zoneRule(lat, lon, zone) {
  if (lat < -60) return 'AQ';
  const list = zoneCountries.get(zone) || [];
  if (list.length === 0) return nearestRule(lat, lon);
  if (list.length === 1) return list[0];
  let best = null;
  for (const cc of list) {
    const found = trees.has(cc) ? trees.get(cc).nearest(lat, lon) : null;
    if (found && (!best || found.chord2 < best.chord2)) best = found;
  }
  return best ? best.place.cc : list[0];
}

const table = tzq.load(tablePath);
const rules = {
  nearest: (lat, lon) => nearestRule(lat, lon),
  'zone (table)': (lat, lon) => zoneRule(lat, lon, table.zoneAt(lat, lon)),
  'zone (exact)': (lat, lon) => zoneRule(lat, lon, find(lat, lon)[0]),
};
if (libraryPath) {
  // Rows of "lat,lon,cc,city" after a header; the city may be quoted, the code never is.
  const answers = new Map();
  for (const line of fs.readFileSync(libraryPath, 'utf8').split('\n').slice(1).filter(Boolean)) {
    const [latText, lonText, cc] = line.split(',');
    answers.set(`${Number(latText)},${Number(lonText)}`, cc);
  }
  rules.library = (lat, lon) => answers.get(`${lat},${lon}`);
}

const counts = new Map();  // kind -> { total, sea, wrong: { rule: n } }
const wrongRows = [];
const lines = fs.readFileSync(positionsPath, 'ascii').split('\n').slice(1).filter(Boolean);
for (const line of lines) {
  const [latText, lonText, expected, kind] = line.split(',');
  const lat = Number(latText);
  const lon = Number(lonText);
  const held = expected.split('/');
  // Israel and the West Bank, where the polygons and the zone boundaries draw different lines
  // (the polygons give the whole West Bank to Palestine), are also counted apart.
  const groups = held.includes('IL') || held.includes('PS') ? [kind] : [kind, `${kind} w/o IL,PS`];
  for (const group of groups) {
    if (!counts.has(group)) counts.set(group, { total: 0, sea: 0, wrong: {} });
    if (expected) counts.get(group).total++; else counts.get(group).sea++;
  }
  if (!expected) continue;
  for (const [name, rule] of Object.entries(rules)) {
    const got = rule(lat, lon);
    if (held.includes(got) || held.includes(sovereignOf(got))) continue;
    for (const group of groups) {
      const c = counts.get(group);
      c.wrong[name] = (c.wrong[name] || 0) + 1;
    }
    if (name !== 'nearest') {
      wrongRows.push(`${name},${latText},${lonText},${expected},${got},${kind},` +
        `${table.zoneAt(lat, lon)},${find(lat, lon)[0]}`);
    }
  }
}

const share = (n, total) => (n ?
  `${((100 * n) / total).toFixed(3)} % (1 in ${Math.round(total / n)})` : '0');
console.log(`table ${tablePath}: ${table.size} bytes, ${table.nodeCount} nodes`);
console.log(['kind', 'positions', 'at sea', ...Object.keys(rules)].join(' | '));
for (const [kind, c] of [...counts].sort((a, b) => (a[0] < b[0] ? -1 : 1))) {
  console.log([kind, c.total, c.sea,
    ...Object.keys(rules).map((name) => `${c.wrong[name] || 0} = ${share(c.wrong[name], c.total)}`),
  ].join(' | '));
}
if (wrongPath) {
  fs.writeFileSync(wrongPath, `rule,lat,lon,cc,got,kind,table zone,exact zone\n${wrongRows.join('\n')}\n`);
}
