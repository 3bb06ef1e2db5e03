# Milliseconds since the epoch of a time written "YYYY-MM-DDTHH:MM:SS[.mmm]"
# in UTC, as signsim writes it when the soak runs it with TZ=UTC.
function iso_ms(ts,    y, mo, d, era, yoe, mp, doy, doe, days) {
    y = substr(ts, 1, 4) + 0
    mo = substr(ts, 6, 2) + 0
    d = substr(ts, 9, 2) + 0
    # Days from the civil date, counted from a year that starts in March.
    if (mo <= 2)
        y--
    era = int(y / 400)
    yoe = y - era * 400
    mp = (mo + 9) % 12
    doy = int((153 * mp + 2) / 5) + d - 1
    doe = yoe * 365 + int(yoe / 4) - int(yoe / 100) + doy
    days = era * 146097 + doe - 719468
    return ((days * 86400 + substr(ts, 12, 2) * 3600 + substr(ts, 15, 2) * 60 \
             + substr(ts, 18, 2)) * 1000 + substr(ts, 21, 3))
}
