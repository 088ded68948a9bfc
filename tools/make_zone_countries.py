#!/usr/bin/env python3
"""Writes the zone country table: the countries whose territory each zone of the time-zone table
covers.

usage: make_zone_countries.py TIMEZONES.tzq ZONE_TAB COUNTRIES.csv OUT.csv

TIMEZONES.tzq is the table of tools/make_timezones.js, whose zone names are the ones mapped here;
ZONE_TAB is zone.tab of Debian's tzdata (one alpha-2 code for each zone, links such as
Europe/Bratislava included); COUNTRIES.csv is data/countries.csv, which every code must be in.

The output is ASCII with LF line ends, the header "zone,cc" and rows sorted by zone, then code.
Every zone of the table has at least one row:
- a zone of zone.tab has its country, and besides it the countries of SHARED below;
- a sea zone (Etc/...) has one row with an empty code: the sea belongs to no country.
A zone that is neither stops the script, so that a new zone of the boundary data cannot go
without a country.
"""
import csv
import struct
import sys

# Zones whose boundaries also cover land of a country other than their zone.tab one, with that
# country. The boundary data draws each zone along national borders, and tzdata has a zone for
# nearly every country; these are the exceptions, found by bench/border-check/zone-overlaps.js.
#
# Land of other countries that these zones cover and that is left out: the disputed areas around
# Abyei and Kafia Kingi (Africa/Khartoum, SD), the Guantanamo Bay base (America/New_York, US),
# Antarctica (ocean zones and a few others: south of 60 degrees south the country is AQ whatever
# the zone), Bouvet Island (BV) and Heard Island (HM), which have ocean zones and no place.
SHARED = {
    # Northern Vietnam has kept Bangkok's clocks since 1970 and takes its zone.
    'Asia/Bangkok': ['VN'],
    # East Jerusalem and the parts of the West Bank that keep Israel's clocks.
    'Asia/Jerusalem': ['PS'],
    # Kosovo keeps Serbia's clocks and has no zone of its own.
    'Europe/Belgrade': ['XK'],
    # Abkhazia and South Ossetia keep Moscow's clocks.
    'Europe/Moscow': ['GE'],
    # Jan Mayen, which ISO 3166 counts with Svalbard.
    'Europe/Oslo': ['SJ'],
}


def zone_names(path):
    """The zone names of a TZQ1 table: magic, u16 zone count, three u16 and a u32, then the
    names as a length byte and ASCII text."""
    with open(path, 'rb') as f:
        data = f.read()
    if data[:4] != b'TZQ1':
        sys.exit(f'{path}: not a TZQ1 table')
    (count,) = struct.unpack_from('<H', data, 4)
    offset = 16
    names = []
    for _ in range(count):
        length = data[offset]
        names.append(data[offset + 1:offset + 1 + length].decode('ascii'))
        offset += 1 + length
    return names


def zone_tab(path):
    countries = {}
    with open(path, encoding='ascii') as f:
        for line in f:
            if line.startswith('#') or not line.strip():
                continue
            code, _, zone = line.rstrip('\n').split('\t')[:3]
            countries[zone] = code
    return countries


def main():
    table, tab_path, countries_path, out_path = sys.argv[1:5]
    with open(countries_path, encoding='ascii', newline='') as f:
        known = {row['alpha2'] for row in csv.DictReader(f)}
    by_zone = zone_tab(tab_path)
    rows = []
    unknown = []
    for zone in zone_names(table):
        if zone.startswith('Etc/'):
            rows.append((zone, ''))
        elif zone in by_zone:
            for code in [by_zone[zone]] + SHARED.get(zone, []):
                rows.append((zone, code))
        else:
            unknown.append(zone)
    if unknown:
        sys.exit(f'zones without a country: {" ".join(unknown)}')
    stale = sorted(set(SHARED) - {zone for zone, _ in rows})
    if stale:
        sys.exit(f'SHARED names zones that the table does not have: {" ".join(stale)}')
    bad = sorted({code for _, code in rows if code and code not in known})
    if bad:
        sys.exit(f'codes not in {countries_path}: {" ".join(bad)}')
    rows.sort()
    with open(out_path, 'w', encoding='ascii', newline='\n') as f:
        f.write('zone,cc\n')
        for zone, code in rows:
            f.write(f'{zone},{code}\n')


if __name__ == '__main__':
    main()
