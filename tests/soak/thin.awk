# Thins signsim's output for the soak record. The monitor polls without
# pause, thousands of times a second per device, so every line but the
# polls is kept and of the polls only the first two after any other line of
# their device and then the first of each second, each with the device's
# running poll count appended. The totals come last, when signsim ends.
$3 == "POLL" {
    d = $2
    polls[d]++
    second = substr($1, 1, 19)
    if (burst[d] < 2 || last[d] != second) {
        burst[d]++
        last[d] = second
        print $0, polls[d]
        fflush()
    }
    next
}
NF >= 3 { burst[$2] = 0 }
{ print; fflush() }
END {
    for (d in polls)
        print "polls", d, polls[d]
    fflush()
}
