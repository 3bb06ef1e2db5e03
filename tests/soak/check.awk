# Checks the soak's record: the driver's journal, signsim's (thinned)
# command lines and the CSV log, given in that order, the log as
# "MS SIGN-INDEX LINE". Needs time.awk and -v grace=MS. Prints the summary
# lines of the events and resets, a "FAIL ..." line per finding, and exits
# with 1 when there was one.
#
# Expected events: one per "Reset Now" click, and one per configured shift
# start whose minute the monitor was connected in for at least a few
# seconds (counted from the window showing the connected state); a minute
# it was connected in only briefly at a session's edge may or may not fire.
# Each event must have left its own log line. For every log line both
# devices of the sign must show a RESET after the event, at the latest
# grace ms after the event when the device was connected then, or else
# after its next CONNECT; and every RESET must belong to such an event.

function max(a, b) { return a > b ? a : b }
function min(a, b) { return a < b ? a : b }
function secs(ms) { return sprintf("%.1f", ms / 1000) }
function stamp(ms,    s) {
    s = int(ms / 1000) % 86400
    return sprintf("%02d:%02d:%02d.%03d", int(s / 3600), int(s / 60) % 60, s % 60, ms % 1000)
}
function failure(text) { print "FAIL " text; failed = 1 }

function open_at(dev, t,    k) {
    for (k = 1; k <= nconn[dev]; k++)
        if (CS[dev, k] <= t && (CE[dev, k] == "" || CE[dev, k] > t))
            return 1
    return 0
}

function first_connect(dev, t,    k) {
    for (k = 1; k <= nconn[dev]; k++)
        if (CS[dev, k] >= t)
            return CS[dev, k]
    return ""
}

FILENAME == ARGV[1] {
    t = $1 + 0
    last_t = t
    kind = $2
    if (kind == "DEV") {
        dev_of[$4] = $3 + 0
        label[$3 + 0] = $4
    } else if (kind == "SCHED") {
        nm++
        M_C[nm] = $3; M_S[nm] = $4 + 0; M_SIGN[nm] = $5 + 0
    } else if (kind == "CONN") {
        ni++
        I_C[ni] = $3; I_A[ni] = t; I_A2[ni] = ""; I_B[ni] = ""; I_B2[ni] = ""
        cur[$3] = ni
    } else if (kind == "CONNOK") {
        I_A2[cur[$3]] = t
    } else if (kind == "DISC" || kind == "CLOSE") {
        I_B[cur[$3]] = t
    } else if (kind == "DISCOK" || kind == "EXIT") {
        I_B2[cur[$3]] = t
    } else if (kind == "SELFDISC") {
        if (I_B[cur[$3]] == "") I_B[cur[$3]] = t
        I_B2[cur[$3]] = t
    } else if (kind == "CLICK") {
        nc++
        C_C[nc] = $3; C_T[nc] = t; C_SIGN[nc] = $4 + 0
    } else if (kind == "MODE") {
        m = $4
        sub(/=.*/, "", m)
        if ($5 == "long") m = m " (long)"
        if (m != "normal") fault[m]++
    } else if (kind == "DROP") {
        fault["drop"]++
    }
    next
}

FILENAME == ARGV[2] {
    if ($1 == "polls") { total_polls += $3; next }
    if ($1 !~ /^[0-9][0-9][0-9][0-9]-/ || !($2 in dev_of)) next
    dev = dev_of[$2]
    if ($3 == "CONNECT") {
        k = ++nconn[dev]
        CS[dev, k] = iso_ms($1); CE[dev, k] = ""
        open_key[dev, $4] = k
    } else if ($3 == "DISCONNECT") {
        k = open_key[dev, $4]
        if (k != "") CE[dev, k] = iso_ms($1)
        delete open_key[dev, $4]
    } else if ($3 == "RESET") {
        RT[dev, ++nreset[dev]] = iso_ms($1)
    }
    next
}

{
    nl++
    L_T[nl] = $1 + 0
    L_SIGN[nl] = $2 + 0
    line = $0
    sub(/^[^ ]+ [^ ]+ /, "", line)
    L_TEXT[nl] = line
}

END {
    # Connected intervals still open when the record ends.
    for (i = 1; i <= ni; i++) {
        if (I_B[i] == "") I_B[i] = last_t
        if (I_B2[i] == "") I_B2[i] = I_B[i] + 15000
        if (I_A2[i] == "") I_A2[i] = I_A[i] + 15000
    }

    # The expected events, as windows in which their log line must lie.
    n = 0
    definite = 0; edge = 0
    for (k = 1; k <= nm; k++) {
        S = M_S[k]; E = S + 60000
        sure = 0; maybe = 0
        for (i = 1; i <= ni; i++) {
            if (I_C[i] != M_C[k]) continue
            if (min(I_B[i], E) - max(I_A2[i], S) >= 5000) sure = 1
            if (I_A[i] < E + 1000 && I_B2[i] + 1000 > S) maybe = 1
        }
        if (!sure && !maybe) continue
        n++
        X_LO[n] = S; X_HI[n] = E + 1000; X_SIGN[n] = M_SIGN[k]; X_REQ[n] = sure
        X_WHAT[n] = "shift start of sign " (M_SIGN[k] + 1) " at " substr(stamp(S), 1, 5)
        X_AT[n] = S
        if (sure) definite++; else edge++
    }
    for (k = 1; k <= nc; k++) {
        n++
        X_LO[n] = C_T[k] - 1000; X_HI[n] = C_T[k] + grace; X_SIGN[n] = C_SIGN[k]; X_REQ[n] = 1
        X_WHAT[n] = "Reset Now of sign " (C_SIGN[k] + 1) " at " stamp(C_T[k])
        X_AT[n] = C_T[k]
    }

    # Required events first, each by the end of its window: the earliest
    # free line of the sign inside the window is its line.
    for (i = 1; i <= n; i++) order[i] = i
    for (i = 2; i <= n; i++) {
        v = order[i]
        for (j = i - 1; j >= 1; j--) {
            u = order[j]
            if (X_REQ[u] > X_REQ[v] || (X_REQ[u] == X_REQ[v] && X_HI[u] <= X_HI[v])) break
            order[j + 1] = u
        }
        order[j + 1] = v
    }
    missing = 0; edge_fired = 0; shift_lines = 0; click_lines = 0
    for (i = 1; i <= n; i++) {
        x = order[i]
        found = 0
        for (j = 1; j <= nl; j++) {
            if (used[j] || L_SIGN[j] != X_SIGN[x] || L_T[j] < X_LO[x] || L_T[j] > X_HI[x]) continue
            found = j
            break
        }
        if (found) {
            used[found] = 1
            # The event came after the click, so its resets did too.
            L_LOWER[found] = max(L_T[found], X_AT[x])
            if (X_WHAT[x] ~ /^Reset Now/) click_lines++; else shift_lines++
            if (!X_REQ[x]) edge_fired++
        } else if (X_REQ[x]) {
            missing++
            failure("no log line for the " X_WHAT[x])
        }
    }
    unexpected = 0
    for (j = 1; j <= nl; j++) {
        if (used[j]) continue
        unexpected++
        L_LOWER[j] = L_T[j]
        failure("log line without an event: " L_TEXT[j])
    }

    # Resets: every log line's event must reach both devices of its sign.
    required = 0; reached = 0; worst_on = 0; worst_back = 0
    for (j = 1; j <= nl; j++) {
        lower = L_LOWER[j]
        upper = L_T[j] + 1000 # the event lies within the second the line names
        for (c = 0; c < 2; c++) {
            dev = L_SIGN[j] * 2 + c
            required++
            if (open_at(dev, upper)) {
                base = upper; how = "connected"
            } else {
                base = first_connect(dev, lower); how = "not connected"
                if (base == "") {
                    failure("device " label[dev] " never connected again after the event of: " L_TEXT[j])
                    D_DEAD[j, c] = ""
                    continue
                }
            }
            D_DEAD[j, c] = base + grace
            ok = 0
            for (r = 1; r <= nreset[dev]; r++) {
                if (RT[dev, r] >= lower && RT[dev, r] <= base + grace) { ok = r; break }
            }
            if (!ok) {
                failure("no RESET at " label[dev] " (" how " at the event) between " stamp(lower) " and " \
                        stamp(base + grace) " for: " L_TEXT[j])
                continue
            }
            reached++
            if (how == "connected") {
                n_on++
                worst_on = max(worst_on, RT[dev, ok] - lower)
            } else {
                n_back++
                worst_back = max(worst_back, RT[dev, ok] - base)
            }
        }
    }
    # And no RESET that no event asked for.
    stray = 0
    for (dev = 0; dev < 8; dev++) {
        for (r = 1; r <= nreset[dev]; r++) {
            ok = 0
            for (j = 1; j <= nl && !ok; j++) {
                c = dev % 2
                if (L_SIGN[j] * 2 + c != dev || D_DEAD[j, c] == "") continue
                if (RT[dev, r] >= L_LOWER[j] && RT[dev, r] <= D_DEAD[j, c]) ok = 1
            }
            if (!ok) {
                stray++
                failure("RESET at " label[dev] " at " stamp(RT[dev, r]) " that no event asked for")
            }
        }
    }

    printf "%-34s %s\n", "Shift-start events", \
        definite " expected, " shift_lines " logged (" edge " minute(s) at a session edge, " edge_fired " of them fired)"
    printf "%-34s %s\n", "Reset Now events", (nc + 0) " clicked, " click_lines " logged"
    printf "%-34s %s\n", "CSV lines", nl " (" missing " missing, " unexpected " without an event)"
    printf "%-34s %s\n", "Resets at the devices", required " required, " reached " reached, " stray " stray"
    printf "%-34s %s\n", "Reset delay", (n_on + 0) " to a connected device, at most " secs(worst_on) \
        " s after the event; " (n_back + 0) " to a device away then, at most " secs(worst_back) " s after its next CONNECT"
    s = ""
    split("silent nostx overlong closeafter everyother delay split refuse drop", names, " ")
    for (k = 1; k <= 9; k++) {
        s = s sprintf("%s%s %d", k > 1 ? ", " : "", names[k], fault[names[k]] + 0)
        if (names[k] == "refuse")
            s = s sprintf(" (%d long)", fault["refuse (long)"] + 0)
    }
    printf "%-34s %s\n", "Faults injected", s
    printf "%-34s %s\n", "Device polls", total_polls + 0
    exit failed
}
