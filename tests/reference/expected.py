#!/usr/bin/env python3
"""Prints the "EDOUT2.DAT" that edcalc must write for a plan file.

    tests/reference/expected.py PLAN [--year YYYY | --today MM-DD-YYYY]

The figures are worked out here from the plan's rules alone, never by
running edcalc: every number is an exact fractions.Fraction, and each
single- or double-precision step is rounded to nearest, ties to even, to the
precision the program works it in, in the program's order. The powers are the
exact values rounded once. A start year of 0 is the year of --today or
--year, or of the local date when neither is given.

Only valid plans are worked out: anything else stops with a message naming
the line, and edcalc's own messages are left to its tests.
"""

import argparse
import decimal
import math
import sys
import time
from fractions import Fraction

PERIODS = 24
MAX_CHILDREN = 6
SAVING_YEARS = 15
PLAN_LINES = 19
LATEST_START_YEAR = 16777193
RATE_WIDTH = 3
AMOUNT_WIDTH = 10

# Pictures by digit count, in the order they are compared.
PLAIN_PICTURES = {7: " #,###,###", 6: "   ###,###", 5: "    ##,###", 4: "     #,###",
                  3: "       ###", 2: "        ##", 1: "         #"}
CURRENCY_PICTURES = {7: "$#,###,###", 6: "  $###,###", 5: "   $##,###", 4: "    $#,###",
                     3: "      $###", 2: "       $##", 1: "        $#"}


class PlanError(Exception):
    """A plan outside what is worked out here."""


# ---------------------------------------------------------------- rounding

def round_binary(exact, significand_bits, lowest_quantum, limit_exponent):
    """exact rounded to the nearest binary number of significand_bits bits,
    ties to even; below the normal range the quantum stays 2^lowest_quantum
    (subnormals). A result of 2^limit_exponent or more does not exist."""
    if exact == 0:
        return Fraction(0)
    magnitude = abs(exact)
    # 2^top <= magnitude < 2^(top + 1)
    top = magnitude.numerator.bit_length() - magnitude.denominator.bit_length()
    if Fraction(2) ** top > magnitude:
        top -= 1
    quantum = Fraction(2) ** max(top - (significand_bits - 1), lowest_quantum)
    units = magnitude / quantum
    whole = math.floor(units)
    rest = units - whole
    if rest > Fraction(1, 2) or (rest == Fraction(1, 2) and whole % 2 == 1):
        whole += 1
    rounded = whole * quantum
    if rounded >= Fraction(2) ** limit_exponent:
        raise PlanError("a figure is beyond the range of single or double precision")
    return rounded if exact > 0 else -rounded


def single(exact):
    """The float nearest exact: a single-precision result or narrowing."""
    return round_binary(Fraction(exact), 24, -149, 128)


def double(exact):
    """The double nearest exact: a double-precision result."""
    return round_binary(Fraction(exact), 53, -1074, 1024)


def round_whole_single(x):
    """Add one half in single precision, then drop the fraction."""
    return Fraction(math.floor(single(x + Fraction(1, 2))))


def round_whole_double(x):
    """Add one half in double precision, then drop the fraction."""
    return Fraction(math.floor(double(x + Fraction(1, 2))))


def next_single(x, direction):
    """The float next to the float x, upwards for direction 1, down for -1."""
    step = Fraction(2) ** -149
    candidate = single(x + direction * step)
    while candidate == x:
        step *= 2
        candidate = single(x + direction * step)
    return candidate


# ------------------------------------------------------------------ powers

def whole_power(base, n):
    """base^n for a whole n: exact, then rounded once to single precision."""
    return single(base ** n)


ONE_TWELFTH = single(Fraction(1, 12))  # 11184811 / 2^27, not quite 1/12

# Digits of the logarithms that decide a twelfth power at a midpoint; a
# decision closer than the error they leave is refused rather than guessed.
LOG_DIGITS = 120


def exact_decimal(dyadic):
    """A Fraction whose denominator is a power of two, as an exact Decimal."""
    shift = dyadic.denominator.bit_length() - 1
    assert dyadic.denominator == 1 << shift
    return decimal.Decimal(dyadic.numerator * 5 ** shift).scaleb(-shift)


def twelfth_power_above(base, midpoint):
    """True when base^ONE_TWELFTH is above midpoint: exactly when
    ONE_TWELFTH * ln(base) > ln(midpoint). Both sides are irrational, so the
    comparison uses logarithms correctly rounded to LOG_DIGITS digits and
    insists that their gap is far wider than the error they carry."""
    with decimal.localcontext() as context:
        context.prec = LOG_DIGITS
        left = exact_decimal(ONE_TWELFTH) * exact_decimal(base).ln()
        right = exact_decimal(midpoint).ln()
        gap = left - right
        error = (abs(left) + abs(right)) * decimal.Decimal(10) ** (5 - LOG_DIGITS)
        if abs(gap) <= error:
            raise PlanError("a twelfth power too near a midpoint to decide")
        return gap > 0


def twelfth_power(base):
    """base^ONE_TWELFTH rounded once to single precision: the float r whose
    two neighbouring midpoints bracket the exact power."""
    if base == 1:
        return Fraction(1)
    with decimal.localcontext() as context:
        context.prec = 40
        guess = (exact_decimal(ONE_TWELFTH) * exact_decimal(base).ln()).exp()
    r = single(Fraction(guess))
    while True:
        below = (next_single(r, -1) + r) / 2
        above = (r + next_single(r, 1)) / 2
        if not twelfth_power_above(base, below):
            r = next_single(r, -1)
        elif twelfth_power_above(base, above):
            r = next_single(r, 1)
        else:
            return r


# ------------------------------------------------------------ reading plans

def plan_lines(data):
    """The first 19 lines without their line ends: a line ends at LF, a CR
    before it belongs to the line end, and text after the last LF is a line
    only when it is not empty. Blanks and tabs around a field are dropped."""
    lines = []
    start = 0
    while len(lines) < PLAN_LINES and start < len(data):
        end = data.find("\n", start)
        end = len(data) if end < 0 else end
        following = end if end == len(data) else end + 1
        if end > start and data[end - 1] == "\r":
            end -= 1
        lines.append(data[start:end].strip(" \t"))
        start = following
    if len(lines) < PLAN_LINES:
        raise PlanError(f"line {len(lines)}: the plan ends early")
    return lines


def number(field, line):
    """Plain decimal text rounded once to single precision: digits with at
    most one decimal point, no sign or exponent."""
    digits = field.replace(".", "", 1)
    if not digits or not digits.isdigit() or not digits.isascii():
        raise PlanError(f"line {line}: not a number: {field!r}")
    return single(Fraction(field if not field.endswith(".") else field + "0"))


def rate(field, line):
    """A rate field: its first three characters, in thousandths."""
    if len(field) > RATE_WIDTH:
        raise PlanError(f"line {line}: more than three characters of thousandths: {field!r}")
    return number(field[:RATE_WIDTH], line)


def whole_number(field, line, limit):
    """A field that must hold a whole number from 0 to limit."""
    value = number(field, line)
    if value.denominator != 1 or value > limit:
        raise PlanError(f"line {line}: expected a whole number from 0 to {limit}: {field!r}")
    return value


def start_year(field):
    """Line 1: a whole year no later than the last one whose 24 years are
    distinct in single precision; whether it is whole is judged from the
    text, since a fraction near 2^24 rounds to a whole number."""
    value = number(field, 1)
    if "." in field and field.split(".")[1].strip("0"):
        raise PlanError(f"line 1: expected a whole year: {field!r}")
    if value > LATEST_START_YEAR:
        raise PlanError(f"line 1: a year later than {LATEST_START_YEAR}: {field!r}")
    return value


def read_plan(data):
    """The plan's fields, as read: the children beyond the count are never
    converted, whatever their lines hold."""
    f = plan_lines(data)
    plan = {
        "startYear": start_year(f[0]),
        "childCount": whole_number(f[1], 2, MAX_CHILDREN),
        "annualCost": number(f[2], 3),
        "currentSavings": number(f[3], 4),
        "fundedShare": number(f[4], 5),
        "returnRate": rate(f[5], 6),
        "inflationRate": rate(f[6], 7),
        "yearsUntilStart": {},
        "yearsEnrolled": {},
    }
    for child in range(1, int(plan["childCount"]) + 1):
        y = whole_number(f[7 + child - 1], 8 + child - 1, PERIODS)
        d = whole_number(f[13 + child - 1], 14 + child - 1, PERIODS)
        if y + d > PERIODS:
            raise PlanError(f"line {8 + child - 1}: child {child} runs past the {PERIODS} years of the table")
        plan["yearsUntilStart"][child] = y
        plan["yearsEnrolled"][child] = d
    return plan


def default_start_year(plan, year):
    """A start year of 0 is the current calendar year."""
    if plan["startYear"] == 0:
        plan["startYear"] = Fraction(year)


def scale_rates(plan):
    """The percentage and the two thousandths as fractions, each a single
    division, in this order."""
    plan["fundedShare"] = single(plan["fundedShare"] / 100)
    plan["inflationRate"] = single(plan["inflationRate"] / 1000)
    plan["returnRate"] = single(plan["returnRate"] / 1000)


# -------------------------------------------------------------- the table

def count_enrolment(plan):
    """Children in education per period: child i is in periods y + 1 to
    y + d. The counters are small whole numbers, exact in single precision,
    so whole numbers stand for them."""
    count = {p: Fraction(0) for p in range(1, PERIODS + 1)}
    for child in range(1, int(plan["childCount"]) + 1):
        y = int(plan["yearsUntilStart"][child])
        d = int(plan["yearsEnrolled"][child])
        for p in range(y + 1, y + d + 1):
            count[p] = single(count[p] + 1)
    return count


def fill_calendar(plan):
    """Each period's year, one more than the year before, in single."""
    year = {1: plan["startYear"]}
    for p in range(2, PERIODS + 1):
        year[p] = single(year[p - 1] + 1)
    return year


def project_costs(plan, count):
    """Cost today and inflated per period, and the totals of the rounded
    figures. The inflated cost is a single product, widened to double."""
    cost_today, cost_inflated = {}, {}
    total_today = Fraction(0)
    for p in range(1, PERIODS + 1):
        cost_today[p] = single(single(count[p] * plan["annualCost"]) * plan["fundedShare"])
        total_today = single(round_whole_single(cost_today[p]) + total_today)
    growth_base = single(plan["inflationRate"] + 1)
    total_inflated = Fraction(0)
    for p in range(1, PERIODS + 1):
        cost_inflated[p] = single(cost_today[p] * whole_power(growth_base, p - 1))
        # The total is widened, the rounded cost added in double, the sum
        # narrowed back.
        total_inflated = single(double(total_inflated + round_whole_double(cost_inflated[p])))
    return cost_today, cost_inflated, total_today, total_inflated


def discount_costs(plan, cost_inflated):
    """Present value per period: the terms in increasing k, each the double
    product of the inflated cost and the single factor widened, then added
    in double to what is there."""
    compound_base = single(plan["returnRate"] + 1)
    present = {}
    for j in range(1, PERIODS + 1):
        present[j] = Fraction(0)
        for k in range(j, PERIODS + 1):
            factor = single(1 / whole_power(compound_base, k - j))
            present[j] = double(double(cost_inflated[k] * factor) + present[j])
    return present


def monthly_saving(plan, present_first):
    """The level monthly amount over 15 years; 0 for a funded plan."""
    shortfall = double(present_first - plan["currentSavings"])
    r = plan["returnRate"]
    if r == 0:
        # No return: the saving factor is its limit, the 180 payments.
        saving = single(double(shortfall / (SAVING_YEARS * 12)))
    else:
        v = single(1 / single(r + 1))
        a = single(1 - whole_power(v, SAVING_YEARS))
        # The rate and 12 multiply the divisor and again the quotient; they
        # cancel exactly but not in single, so both are carried out.
        b = single(single(single(1 - twelfth_power(v)) * r) * 12)
        q = single(single(single(a / b) * r) * 12)
        saving = single(double(shortfall / q))
    return max(saving, Fraction(0))


# ------------------------------------------------------------------ output

def plain_text(x):
    """A blank and the digits of a whole number that is not negative."""
    if x.denominator != 1 or x < 0:
        raise PlanError(f"a year or count that is not a whole number: {float(x)}")
    return " " + str(x.numerator)


def grouped_digits(x):
    """The digits of a whole number with a comma between groups of three."""
    return f"{x.numerator:,}"


def select_picture(w, pictures, active):
    """The picture for w's digit count, or the active one when none has it."""
    return pictures.get(len(plain_text(w)) - 1, active)


def format_with_picture(w, picture):
    """w's grouped digits laid into the picture's "#" and "," positions from
    the right, blanks in those left over, every other character copied. An
    amount too long for the picture is written in full, a "$" first when the
    picture has one, right-aligned in 10 characters."""
    digits = list(grouped_digits(w))
    out = []
    for c in reversed(picture):
        if c in "#,":
            out.append(digits.pop() if digits else " ")
        else:
            out.append(c)
    if not digits:
        return "".join(reversed(out))
    whole = ("$" if "$" in picture else "") + grouped_digits(w)
    return whole.rjust(AMOUNT_WIDTH)


class ResultsWriter:
    """The results' text and the current picture, which only a selection
    that matches replaces."""

    def __init__(self):
        self.text = []
        self.active = ""

    def amount(self, w, pictures):
        self.active = select_picture(w, pictures, self.active)
        # From ten million up no picture holds w: it goes through the widest
        # of its set, and so is written in full.
        picture = pictures[7] if w >= 10_000_000 else self.active
        self.text.append(format_with_picture(w, picture))

    def plain(self, x):
        self.text.append(plain_text(x))

    def end_line(self):
        self.text.append("\n")


def results(table):
    """The 27 lines: a row per period (currency form on the first), then the
    monthly saving and the two totals."""
    out = ResultsWriter()
    for p in range(1, PERIODS + 1):
        pictures = CURRENCY_PICTURES if p == 1 else PLAIN_PICTURES
        out.plain(table["calendarYear"][p])
        out.plain(table["studentCount"][p])
        out.amount(round_whole_single(table["costToday"][p]), pictures)
        # Double figures are rounded in double, then narrowed.
        out.amount(single(round_whole_double(table["costInflated"][p])), pictures)
        out.amount(single(round_whole_double(table["presentValue"][p])), pictures)
        out.end_line()
    out.amount(round_whole_single(table["monthlySaving"]), CURRENCY_PICTURES)
    out.end_line()
    out.amount(table["totalCostToday"], CURRENCY_PICTURES)
    out.end_line()
    out.amount(table["totalCostInflated"], CURRENCY_PICTURES)
    out.end_line()
    return "".join(out.text)


def work_out(data, year):
    """The results text for the plan text data, in the run's order."""
    plan = read_plan(data)
    count = count_enrolment(plan)
    default_start_year(plan, year)
    calendar = fill_calendar(plan)
    scale_rates(plan)
    cost_today, cost_inflated, total_today, total_inflated = project_costs(plan, count)
    present = discount_costs(plan, cost_inflated)
    saving = monthly_saving(plan, present[1])
    return results({
        "calendarYear": calendar, "studentCount": count, "costToday": cost_today,
        "costInflated": cost_inflated, "presentValue": present, "monthlySaving": saving,
        "totalCostToday": total_today, "totalCostInflated": total_inflated,
    })


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("plan", help="the plan file (CALINPT.DAT)")
    when = parser.add_mutually_exclusive_group()
    when.add_argument("--year", type=int, help="the current year, for a start year of 0")
    when.add_argument("--today", metavar="MM-DD-YYYY", help="today's date, for a start year of 0")
    args = parser.parse_args()
    if args.year is not None:
        year = args.year
    elif args.today is not None:
        year = int(args.today[-4:])  # the last four characters, as the date is read
    else:
        year = time.localtime().tm_year
    with open(args.plan, "rb") as f:
        data = f.read().decode("latin-1")
    try:
        text = work_out(data, year)
    except PlanError as error:
        sys.exit(f"expected.py: {args.plan}: {error}")
    sys.stdout.buffer.write(text.encode("ascii"))


if __name__ == "__main__":
    main()
