#!/usr/bin/env python3
"""Turns the Google Benchmark JSON outputs of one ./run bench into the performance table.

Called by bench/run_benchmarks.sh with the folder of JSON outputs and the path of
docs/performance.md. Every figure is the median of the interleaved repetitions of one
benchmark, and every target is judged on a ratio against its peer measured in the same run.
"""
import datetime
import json
import os
import platform
import statistics
import sys


def load(folder, name):
    path = os.path.join(folder, name + ".json")
    if not os.path.exists(path):
        return []
    with open(path) as handle:
        return json.load(handle).get("benchmarks", [])


class Results:
    def __init__(self, benchmarks):
        self.runs = {}
        for run in benchmarks:
            if run.get("run_type") != "iteration" or run.get("error_occurred"):
                continue
            self.runs.setdefault(run["run_name"], []).append(run)

    def median(self, prefix, field):
        """Median of field over the repetitions of the benchmark whose name starts with prefix."""
        for name, runs in self.runs.items():
            if name == prefix or name.startswith(prefix + "/"):
                values = [run[field] for run in runs if field in run]
                if values:
                    return statistics.median(values)
        return None


def machine():
    model = "unknown"
    with open("/proc/cpuinfo") as handle:
        for line in handle:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    memory = "unknown"
    with open("/proc/meminfo") as handle:
        for line in handle:
            if line.startswith("MemTotal:"):
                memory = "%.1f GiB" % (int(line.split()[1]) / 1024 / 1024)
                break
    return [
        ("processor", model),
        ("processors (nproc)", str(len(os.sched_getaffinity(0)))),
        ("memory", memory),
        ("kernel", platform.release()),
        ("date", datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")),
    ]


def ratio(numerator, denominator):
    if numerator is None or denominator in (None, 0):
        return None
    return numerator / denominator


def verdict(value, at_least=None, at_most=None):
    if value is None:
        return "MISS (not measured)"
    if at_least is not None and value < at_least:
        return "MISS"
    if at_most is not None and value > at_most:
        return "MISS"
    return "PASS"


def load_figures(path):
    if not os.path.exists(path):
        return {}
    with open(path) as handle:
        return json.load(handle)


# The footprint rows: (label, figure names, unit, target text, judge). A row with several
# names shows their sum; the judge takes the figure (None when not measured) and says PASS/MISS.
FOOTPRINT_ROWS = [
    ("wake-ups per second, first idle minute after the login, one slot (its first list "
     "refresh and the fetch of every playlist's copy)",
     ["idle_one_slot.voluntary_switches_per_s"], "/s", "(recorded)", None),
    ("wake-ups per second, first idle minute after the logins, four slots",
     ["idle_four_slots.voluntary_switches_per_s"], "/s", "(recorded)", None),
    ("wake-ups per second, idle, one slot (the minute after, one list refresh)",
     ["idle_one_slot_later.voluntary_switches_per_s"], "/s", "<= 1 for four slots", None),
    ("wake-ups per second, idle, four slots (the minute after, one list refresh each)",
     ["idle_four_slots_later.voluntary_switches_per_s"], "/s", "<= 1",
     lambda v: verdict(v, at_most=1.0)),
    ("scheduler runs per second (timer wake-ups included), idle, four slots (the minute after)",
     ["idle_four_slots_later.scheduler_runs_per_s"], "/s", "<= 1",
     lambda v: verdict(v, at_most=1.0)),
    ("threads, loaded", ["loaded.threads"], "", "(recorded)", None),
    ("threads, one slot logged in", ["one_slot_logged_in.threads"], "", "(recorded)", None),
    ("threads, four slots logged in", ["four_slots_logged_in.threads"], "", "<= 10",
     lambda v: verdict(v, at_most=10)),
    ("threads, four decks downloading (most at once)",
     ["four_decks_downloading.most_threads"], "", "<= 10", lambda v: verdict(v, at_most=10)),
    ("threads created while four decks download",
     ["four_decks_downloading.threads_seen"], "", "(recorded)", None),
    ("threads, after the downloads", ["after_downloads.threads"], "", "(recorded)", None),
    ("threads, after logout", ["after_logout.threads"], "", "(recorded)", None),
    ("threads, after the last close", ["after_close.threads"], "", "0",
     lambda v: verdict(v, at_most=0)),
    ("file descriptors, loaded", ["loaded.fds"], "", "(recorded)", None),
    ("file descriptors, one slot logged in", ["one_slot_logged_in.fds"], "", "(recorded)", None),
    ("file descriptors, four slots logged in", ["four_slots_logged_in.fds"], "", "(recorded)",
     None),
    ("file descriptors, four decks downloading", ["four_decks_downloading.fds"], "",
     "(recorded)", None),
    ("file descriptors, after the downloads", ["after_downloads.fds"], "", "(recorded)", None),
    ("file descriptors, after logout (database closed)", ["after_logout.fds"], "", "(recorded)",
     None),
    ("file descriptors, after the last close", ["after_close.fds"], "", "0",
     lambda v: verdict(v, at_most=0)),
    ("resident memory per logged-in slot, the plug-in's shared set-up included (four slots "
     "over loaded, by four)", ["per_slot.rss_kib"], " KiB", "(recorded)", None),
    ("heap per logged-in slot, the shared set-up included", ["per_slot.heap_kib"], " KiB",
     "(recorded)", None),
    ("resident memory per logged-in slot after the first (four slots over one, by three)",
     ["per_added_slot.rss_kib"], " KiB", "(recorded)", None),
    ("heap per logged-in slot after the first", ["per_added_slot.heap_kib"], " KiB",
     "(recorded)", None),
    ("resident memory per logged-in slot after the first (service in another process)",
     ["per_added_slot.rss_kib_service_apart"], " KiB", "<= 512 KiB",
     lambda v: verdict(v, at_most=512)),
    ("heap per logged-in slot after the first (service in another process)",
     ["per_added_slot.heap_kib_service_apart"], " KiB", "(recorded)", None),
    ("resident memory per downloading deck", ["per_deck.rss_kib"], " KiB", "(recorded)", None),
    ("heap per downloading deck", ["per_deck.heap_kib"], " KiB", "(recorded)", None),
    ("heap after the last close, over the loaded plug-in (service in the same process)",
     ["after_close.heap_over_loaded_kib"], " KiB", "(recorded)", None),
    ("heap after the last close, over the loaded plug-in (service in another process)",
     ["after_close.heap_over_loaded_kib_service_apart"], " KiB", "(recorded)", None),
    ("heap that libcurl and OpenSSL alone keep after one TLS request and curl_global_cleanup "
     "(a process of its own, no plug-in): the yardstick",
     ["curl_alone.heap_after_cleanup_kib"], " KiB", "(recorded)", None),
    ("heap after the last close beyond what libcurl and OpenSSL alone keep (service in another "
     "process)",
     ["after_close.heap_over_curl_alone_kib_service_apart"], " KiB", "<= 100 KiB",
     lambda v: verdict(v, at_most=100)),
    ("20 logout/login cycles: threads, descriptors grown",
     ["login_logout_cycles.thread_growth", "login_logout_cycles.fd_growth"], "", "0",
     lambda v: verdict(v, at_most=0)),
    ("20 logout/login cycles: heap grown", ["login_logout_cycles.heap_growth_kib"], " KiB",
     "(recorded)", None),
    ("20 track open/close cycles: threads, descriptors grown",
     ["track_open_close_cycles.thread_growth", "track_open_close_cycles.fd_growth"], "", "0",
     lambda v: verdict(v, at_most=0)),
    ("20 track open/close cycles: heap grown", ["track_open_close_cycles.heap_growth_kib"],
     " KiB", "(recorded)", None),
    ("20 slot close/init cycles: threads, descriptors grown",
     ["slot_close_init_cycles.thread_growth", "slot_close_init_cycles.fd_growth"], "", "0",
     lambda v: verdict(v, at_most=0)),
    ("20 slot close/init cycles: heap grown", ["slot_close_init_cycles.heap_growth_kib"],
     " KiB", "(recorded)", None),
    ("processor time per downloaded MB", ["cpu_per_mb.plugin_ms"], " ms", "(recorded)", None),
    ("processor time per MB of `curl -o`", ["cpu_per_mb.curl_ms"], " ms", "(recorded)", None),
    ("processor time per MB, over `curl -o`", ["cpu_per_mb.ratio"], " x", "<= 1.0",
     lambda v: verdict(v, at_most=1.0)),
]


def footprint_lines(now, before):
    """The footprint table: the figures of this run beside those recorded before the change."""
    def figure(figures, names):
        values = [figures.get(name) for name in names]
        return None if any(v is None for v in values) else sum(values)

    def text(value, unit):
        return "-" if value is None else ("%.2f" % value).rstrip("0").rstrip(".") + unit

    header = ("measurement", "before", "now", "target", "result")
    rows = []
    for label, names, unit, target, judge in FOOTPRINT_ROWS:
        value = figure(now, names)
        rows.append((label, text(figure(before, names), unit), text(value, unit), target,
                     judge(value) if judge else "-"))
    widths = [max(len(str(row[i])) for row in rows + [header]) for i in range(len(header))]
    print()
    print("  ".join(h.ljust(w) for h, w in zip(header, widths)))
    for row in rows:
        print("  ".join(str(cell).ljust(w) for cell, w in zip(row, widths)))
    lines = [
        "## Footprint",
        "",
        "bench/footprint/footprint_host loads the demo flavour of the plug-in with dlopen beside "
        "the reference service in the same process and looks at /proc/self and the allocator: "
        "the plug-in's threads are those made after it was loaded, less the service's "
        "connection threads (named \"devservice-conn\"), its descriptors likewise "
        "(less the service's end of each connection), wake-ups are the voluntary context "
        "switches and scheduler runs of its threads over %s s idle "
        "(CRATEWAY_FOOTPRINT_IDLE_SECONDS), begun once the logins' own work is over (two seconds "
        "in which no thread of the plug-in ran), so that a minute's idle holds each slot's "
        "playlist list refresh; the first such minute after a login also holds the first "
        "refresh's placeholders and the fetch of every playlist's copy, the minute after it only "
        "the refresh of a list that has not changed. \"before\" is the plug-in of the commit in "
        "bench/data/footprint_before.json, measured by the same program when it took only the "
        "first minute." % (
            text(now.get("idle_seconds"), "")),
        "",
        "| " + " | ".join(header) + " |",
        "|" + "---|" * len(header),
    ]
    for row in rows:
        lines.append("| " + " | ".join(str(cell).replace("|", "\\|") for cell in row) + " |")
    misses = sum(1 for row in rows if row[4].startswith("MISS"))
    lines += ["", "%d of %d footprint targets missed." % (
        misses, sum(1 for row in rows if row[4] != "-")), ""]
    return lines


def main():
    folder, document = sys.argv[1], sys.argv[2]
    json_runs = Results(load(folder, "json"))
    host = Results(load(folder, "host"))
    startup = Results(load(folder, "startup"))
    memory = Results(load(folder, "memory"))
    rows = []  # (measurement, figure, peer figure, ratio text, target, verdict)

    def add(measurement, figure, peer, value, target, judged):
        rows.append((measurement, figure, peer, "-" if value is None else "%.2f" % value,
                     target, judged))

    def rate(results, name):
        return results.median(name, "bytes_per_second")

    for op in ("parse", "parse_release", "print"):
        for corpus in ("twitter", "citm_catalog", "canada", "search_answer"):
            ours = rate(json_runs, "%s/crateway/%s" % (op, corpus))
            cjson = rate(json_runs, "%s/cjson/%s" % (op, corpus))
            rapid = rate(json_runs, "%s/rapidjson/%s" % (op, corpus))
            value = ratio(ours, cjson)
            figure = "-" if ours is None else "%.0f MB/s" % (ours / 1e6)
            peers = "cJSON %s, RapidJSON %s" % (
                "-" if cjson is None else "%.0f MB/s" % (cjson / 1e6),
                "-" if rapid is None else "%.0f MB/s (x%.2f)" % (rapid / 1e6, ratio(ours, rapid)))
            add("JSON %s %s" % (op, corpus), figure, peers, value, ">= 1.5 x cJSON",
                verdict(value, at_least=1.5))

    def ms(value):
        return "-" if value is None else "%.1f ms" % value

    def ms_per_mb(value):
        return "-" if value is None else "%.2f ms/MB" % (value / 1e6)

    for track, label in ((905, "5 MB"), (950, "50 MB")):
        ours = host.median("BM_OpenTrack/%d" % track, "real_time")
        curl = host.median("BM_CurlDownload/%d" % track, "real_time")
        first = host.median("BM_OpenTrack/%d" % track, "first_readable_s")
        first = None if first is None else first * 1000
        curl_first = host.median("BM_CurlFirst32KiB/%d" % track, "real_time")
        size = 5_000_000 if track == 905 else 52_428_800
        throughput = ratio(curl, ours)
        add("download %s: throughput" % label,
            "-" if ours is None else "%.0f MB/s (%.0f ms to complete)" % (size / ours / 1e3, ours),
            "curl " + ("-" if curl is None else "%.0f MB/s (%.0f ms)" % (size / curl / 1e3, curl)),
            throughput, ">= 0.9 x curl", verdict(throughput, at_least=0.9))
        first_ratio = ratio(first, curl_first)
        add("download %s: first readable byte" % label, ms(first),
            "curl's two requests + 32 KiB and a byte " + ms(curl_first), first_ratio, "<= 1.2 x curl",
            verdict(first_ratio, at_most=1.2))
        layer_cpu = host.median("BM_OpenTrack/%d" % track, "layer_cpu_ns_per_mb")
        curl_cpu = host.median("BM_CurlDownload/%d" % track, "curl_cpu_ns_per_mb")
        cpu_ratio = ratio(layer_cpu, curl_cpu)
        add("download %s: CPU per MB, request layer threads" % label, ms_per_mb(layer_cpu),
            "curl -o " + ms_per_mb(curl_cpu) + " (its process, start-up included)", cpu_ratio,
            "<= 1.0 x curl", verdict(cpu_ratio, at_most=1.0))
        ours_all = host.median("BM_OpenTrack/%d" % track, "process_cpu_ns_per_mb")
        curl_all = host.median("BM_CurlDownload/%d" % track, "process_cpu_ns_per_mb")
        add("download %s: CPU per MB, whole process with the service" % label,
            ms_per_mb(ours_all), "curl -o and the service serving it " + ms_per_mb(curl_all),
            ratio(ours_all, curl_all), "(recorded)", "-")

    def mbs(value):
        return "-" if value is None else "%.0f MB/s" % (value / 1e6)

    blocks = rate(host, "BM_Pread/1024")
    small = rate(host, "BM_ReadTrack/4096")
    value = ratio(small, blocks)
    add("crateway_readtrack 4 KiB requests", mbs(small),
        "pread of 1 KiB blocks %s; pread of 4 KiB requests %s" % (
            mbs(blocks), mbs(rate(host, "BM_Pread/4096"))),
        value, ">= 1.0 x pread of 1 KiB blocks", verdict(value, at_least=1.0))
    large = rate(host, "BM_ReadTrack/65536")
    peer = rate(host, "BM_Pread/65536")
    stored = rate(host, "BM_PreadStoredTrack/65536")
    value = ratio(large, peer)
    # Beside the peer, pread of the very file the library stored: the page cache keeps a file
    # that a download wrote in the pieces the network brought in smaller pages than a file
    # written at once, and copies out of them more slowly.
    add("crateway_readtrack 64 KiB requests", mbs(large),
        "pread of 64 KiB requests %s; of the stored track file %s (x%s)" % (
            mbs(peer), mbs(stored),
            "-" if ratio(large, stored) is None else "%.2f" % ratio(large, stored)),
        value, ">= 0.5 x pread of 64 KiB requests", verdict(value, at_least=0.5))

    twice = host.median("BM_ResumedDownload", "fetched_twice_fraction")
    resumed_ms = host.median("BM_ResumedDownload", "real_time")
    add("download 10 MB cut at half: bytes fetched twice",
        "-" if twice is None else "%.3f %% (%.0f ms to complete, 500 ms of it the pause)" % (
            twice * 100, resumed_ms),
        "the track's 10 000 000 bytes", None, "<= 1 %",
        verdict(None if twice is None else twice * 100, at_most=1.0))

    login = host.median("BM_StoredLogin", "real_time")
    curl_login = host.median("BM_CurlLogin", "real_time")
    value = ratio(login, curl_login)
    add("crateway_init with a stored login to \"Login success.\"", ms(login),
        "curl refresh grant + account " + ms(curl_login), value, "<= 1.2 x curl",
        verdict(value, at_most=1.2))

    small = startup.median("BM_LibraryStartUp/1000", "real_time")
    large = startup.median("BM_LibraryStartUp/10000", "real_time")
    value = ratio(large, small)
    add("library start-up, 10 000 / 1 000 stored tracks", "%s / %s" % (ms(large), ms(small)),
        "the 1 000-track start-up", value, "<= 10 (linear; 10.5 with 5 % noise)",
        verdict(value, at_most=10.5))

    lost = host.median("BM_PositionReports", "lost")
    faults = [host.median("BM_PositionReports", field)
              for field in ("refused", "undrained_rings", "miscounted_records")]
    cpu = host.median("BM_PositionReports", "analytics_ns_per_report")
    reports = host.median("BM_PositionReports", "reports")
    clean = lost is not None and lost == 0 and all(f == 0 for f in faults)
    add("position reports, 4 decks x 10 000 (1 per ms)",
        "-" if lost is None else "%d lost of %d; %.0f ns analytics CPU per report" % (
            lost, reports, cpu),
        "refused %s, undrained rings %s, miscounted play records %s" % tuple(
            "-" if f is None else "%d" % f for f in faults),
        None, "0 lost", "PASS" if clean else "MISS")

    created = host.median("BM_FourDownloadsThreads", "threads_created")
    in_flight = host.median("BM_FourDownloadsThreads", "threads_in_flight")
    add("threads, four decks downloading for 10 s",
        "-" if created is None else "%d created, at most %d beyond the idle ones" % (
            created, in_flight),
        "the service's connection threads left out", None, "(recorded)", "-")

    def mib(value):
        return "-" if value is None else "%.1f MiB" % (value / 1048576)

    before = memory.median("BM_ResidentMemory", "rss_before_bytes")
    slots = memory.median("BM_ResidentMemory", "rss_four_slots_bytes")
    downloading = memory.median("BM_ResidentMemory", "rss_four_downloading_bytes")
    add("resident memory, four initialised slots", mib(slots),
        "the process with the service alone " + mib(before), None, "(recorded)", "-")
    add("resident memory, four tracks open and downloading", mib(downloading),
        "four initialised slots " + mib(slots), None, "(recorded)", "-")

    header = ("measurement", "figure", "peer", "ratio", "target", "result")
    widths = [max(len(str(row[i])) for row in rows + [header]) for i in range(len(header))]
    print("  ".join(h.ljust(w) for h, w in zip(header, widths)))
    for row in rows:
        print("  ".join(str(cell).ljust(w) for cell, w in zip(row, widths)))

    lines = [
        "# Performance",
        "",
        "Generated by `./run bench` (bench/run_benchmarks.sh over a release build); do not edit by "
        "hand. Every figure is the median of repetitions interleaved with those of its peer in "
        "the same run, so each target is judged on a ratio measured side by side; throughput "
        "ratios are ours over the peer's, time ratios ours over the peer's time. Downloads and "
        "logins run against the reference service in the same process, over TLS on loopback; "
        "curl makes each request on its own connection (\"Connection: close\") and writes the "
        "audio to a file in the same folder.",
        "",
        "## Machine",
        "",
    ]
    lines += ["- %s: %s" % item for item in machine()]
    lines += ["", "## Results", "", "| " + " | ".join(header) + " |",
              "|" + "---|" * len(header)]
    for row in rows:
        lines.append("| " + " | ".join(str(cell).replace("|", "\\|") for cell in row) + " |")
    misses = sum(1 for row in rows if row[5].startswith("MISS"))
    lines += ["", "%d of %d targets missed." % (misses, sum(1 for row in rows if row[5] != "-")),
              ""]
    footprint = load_figures(os.path.join(folder, "footprint.json"))
    if footprint:
        recorded = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data",
                                "footprint_before.json")
        lines += footprint_lines(footprint, load_figures(recorded).get("figures", {}))
    with open(document, "w") as handle:
        handle.write("\n".join(lines))
    print("\nwrote %s (%d targets missed)" % (document, misses))


if __name__ == "__main__":
    main()
