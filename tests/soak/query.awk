# The driver's questions about signsim's record, each answered with one
# number (or, for openlist, the open connections one per line):
#   q=open                connections open (a CONNECT without its DISCONNECT)
#   q=openlist            the same, as "ADDR:PORT PEER"
#   q=connects since=MS   CONNECT lines at or after MS
#   q=devices since=MS    devices that connected at or after MS and were
#                         polled on that connection
$3 == "CONNECT" {
    conns[$2 " " $4]++
    if (iso_ms($1) >= since) {
        connects++
        fresh[$2] = 1
    }
    next
}
$3 == "DISCONNECT" { conns[$2 " " $4]--; next }
$3 == "POLL" && ($2 in fresh) { polled[$2] = 1 }
END {
    if (q == "open" || q == "openlist") {
        for (k in conns) {
            if (conns[k] > 0) {
                open++
                if (q == "openlist")
                    print k
            }
        }
        if (q == "open")
            print open + 0
    } else if (q == "connects") {
        print connects + 0
    } else if (q == "devices") {
        for (d in polled)
            n++
        print n + 0
    }
}
