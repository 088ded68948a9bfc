#!/usr/bin/env python3
"""Writes the country table: the 249 entries of ISO 3166-1 and Kosovo.

usage: make_countries.py COUNTRY_LIST_DATA_JSON ISO_3166_1_JSON OUT.csv [REVIEW.txt]

COUNTRY_LIST_DATA_JSON is data.json of the npm package country-list (ISO short names with their
"(the)" qualifiers); ISO_3166_1_JSON is iso_3166-1.json of Debian's iso-codes (numeric and
alpha-3 codes). The output has LF line ends, the header "numeric,alpha2,alpha3,name" and one row
per country sorted by alpha-2 code. REVIEW.txt, when given, lists the rows whose name comes from
the fixed table or from a rule step that no example confirms.

A long name is the short name in ASCII letters (accents dropped, punctuation dropped, hyphens
made spaces), every word capitalised, with a qualifier written after the name in parentheses
moved in front. The fixed table below overrides that rule.
"""
import csv
import json
import re
import sys
import unicodedata

# alpha-2 -> (numeric, alpha-3, long name). These names win over the rule; their codes are
# checked against iso-codes so a typo cannot slip in.
FIXED = {
    'BO': ('068', 'BOL', 'Bolivia'),
    'BQ': ('535', 'BES', 'Bonaire'),
    'CC': ('166', 'CCK', 'The Cocos Keeling Islands'),
    'CD': ('180', 'COD', 'The Democratic Republic Of The Congo'),
    'CI': ('384', 'CIV', 'Coted Ivoire'),
    'FK': ('238', 'FLK', 'The Falkland Islands Malvinas'),
    'FM': ('583', 'FSM', 'Federated States Of Micronesia'),
    'GB': ('826', 'GBR', 'The United Kingdom Of Great Britain And Northern Ireland'),
    'GW': ('624', 'GNB', 'Guinea Bissau'),
    'HM': ('334', 'HMD', 'Heard Island And Mc Donald Islands'),
    'IR': ('364', 'IRN', 'Islamic Republic Of Iran'),
    'KP': ('408', 'PRK', 'The Democratic Peoples Republic Of Korea'),
    'KR': ('410', 'KOR', 'The Republic Of Korea'),
    'LA': ('418', 'LAO', 'The Lao Peoples Democratic Republic'),
    'MD': ('498', 'MDA', 'The Republic Of Moldova'),
    'MF': ('663', 'MAF', 'French Part Saint Martin'),
    'MK': ('807', 'MKD', 'Republic Of North Macedonia'),
    'NL': ('528', 'NLD', 'The Netherlands'),
    'PS': ('275', 'PSE', 'State Of Palestine'),
    'SH': ('654', 'SHN', 'Ascension And Tristan Da Cunha Saint Helena'),
    'SX': ('534', 'SXM', 'Dutch Part Sint Maarten'),
    'TL': ('626', 'TLS', 'Timor Leste'),
    'TR': ('792', 'TUR', 'Turkey'),
    'TW': ('158', 'TWN', 'Taiwan Province Of China'),
    'TZ': ('834', 'TZA', 'United Republic Of Tanzania'),
    'US': ('840', 'USA', 'The United States Of America'),
    'VA': ('336', 'VAT', 'The Holy See'),
    'VE': ('862', 'VEN', 'Bolivarian Republic Of Venezuela'),
    'VG': ('092', 'VGB', 'British Virgin Islands'),
    'VI': ('850', 'VIR', 'US Virgin Islands'),
    'VN': ('704', 'VNM', 'Vietnam'),
}
KOSOVO = ('383', 'XK', 'XKX', 'Kosovo')


def rule(short_name):
    """The long name of an ISO short name, and the reasons why it may need a look."""
    doubts = []
    text = unicodedata.normalize('NFKD', short_name)
    if not text.isascii():
        doubts.append('accents dropped')
    text = ''.join(c for c in text if not unicodedata.combining(c))
    # A trailing qualifier in parentheses, optionally followed by a bracketed alternative.
    match = re.fullmatch(r'(.*?)\s*\(([^()]*)\)\s*(\[[^\]]*\])?', text)
    if match:
        base, qualifier, alternative = match.group(1), match.group(2), match.group(3) or ''
        if qualifier.lower() != 'the':
            doubts.append(f'qualifier "{qualifier}" moved to the front')
        text = f'{qualifier} {base} {alternative}'
    if ',' in text:
        doubts.append('comma-inverted name kept in source order')
    text = re.sub(r'[^A-Za-z0-9 ]', lambda m: ' ' if m.group(0) == '-' else '', text)
    return ' '.join(w[:1].upper() + w[1:] for w in text.split()), doubts


def main():
    short_path, iso_path, out_path = sys.argv[1:4]
    review_path = sys.argv[4] if len(sys.argv) > 4 else None
    with open(short_path, encoding='utf-8') as f:
        short = {x['code']: x['name'] for x in json.load(f)}
    with open(iso_path, encoding='utf-8') as f:
        iso = {x['alpha_2']: x for x in json.load(f)['3166-1']}
    if set(short) != set(iso) or len(iso) != 249:
        sys.exit(f'sources disagree: {sorted(set(short) ^ set(iso))}, {len(iso)} ISO entries')

    rows, review = [], []
    for alpha2, entry in iso.items():
        name, doubts = rule(short[alpha2])
        if alpha2 in FIXED:
            numeric, alpha3, fixed_name = FIXED[alpha2]
            if (numeric, alpha3) != (entry['numeric'], entry['alpha_3']):
                sys.exit(f'fixed row {alpha2} has codes {numeric}/{alpha3}, iso-codes says '
                         f'{entry["numeric"]}/{entry["alpha_3"]}')
            review.append(f'{alpha2} | {short[alpha2]} | {fixed_name} | fixed'
                          + ('' if fixed_name == name else f', the rule gives "{name}"'))
            name = fixed_name
        elif doubts:
            review.append(f'{alpha2} | {short[alpha2]} | {name} | ' + '; '.join(doubts))
        if not re.fullmatch(r'[A-Z][A-Za-z]*( [A-Z][A-Za-z]*)*', name):
            sys.exit(f'name out of form: {alpha2} {name!r}')
        rows.append((entry['numeric'], alpha2, entry['alpha_3'], name))
    rows.append(KOSOVO)
    rows.sort(key=lambda r: r[1])
    for column in range(3):
        if len({r[column] for r in rows}) != len(rows):
            sys.exit(f'duplicate codes in column {column}')
    if len(rows) != 250:
        sys.exit(f'{len(rows)} countries instead of 250')

    with open(out_path, 'w', newline='', encoding='ascii') as f:
        writer = csv.writer(f, lineterminator='\n')
        writer.writerow(['numeric', 'alpha2', 'alpha3', 'name'])
        writer.writerows(rows)
    if review_path:
        with open(review_path, 'w', encoding='utf-8') as f:
            f.write('\n'.join(review) + '\n')
    print(f'{out_path}: {len(rows)} countries', file=sys.stderr)


if __name__ == '__main__':
    main()
