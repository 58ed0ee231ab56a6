#!/usr/bin/env python3
"""What the program keeps of an index run once it is over: a built tessaloom-host with a model
folder beside it (by default the 12-layer stand-in encoder of the build) indexes about 2,000
passages with the local model, then stays idle. Prints its resident memory after the model is
loaded and the start-up work has settled (before the run), right after the run (the model
still keeps its working memory, for a run that may follow) and after 10 idle seconds (it gave
that memory back after 5), and the processor time it spends in those 10 idle seconds (and in 10
idle seconds before the run, for comparison), with the load average beside it.
Then it idles 10 s more. Fails (exit 1) when the first 10 idle seconds take more than 0.2 s of
processor time (the giving back included; the kernel counts in ticks of 10 ms per thread), the
next 10 more than 0.05 s, or the memory after the first passes the memory before the run by
more than 10 %.

  bench/embed_idle_check.py [--build build] [--model <model folder>] [--passages 2000]
"""
import argparse
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

WORDS = ("the harbour lighthouse keeper report tidal energy turbine of and river station "
         "market history music north seaweed farming quarterly bridge garden knowledge index "
         "answer zephyr quokka fjord xylem").split()


class Host:
    def __init__(self, program, home):
        env = {"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, "config"),
               "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
        self.proc = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=env)
        self.buffer = b""
        self.events = []
        self.next_id = 0

    def read_until(self, done, timeout):
        deadline = time.monotonic() + timeout
        while True:
            while b"\n" in self.buffer:
                line, self.buffer = self.buffer.split(b"\n", 1)
                try:
                    msg = json.loads(line)
                except ValueError:
                    continue
                if "event" in msg:
                    self.events.append(msg)
                if done(msg):
                    return msg
            left = deadline - time.monotonic()
            if left <= 0:
                sys.exit("embed_idle_check: no answer in %d s" % timeout)
            ready, _, _ = select.select([self.proc.stdout], [], [], left)
            if ready:
                chunk = os.read(self.proc.stdout.fileno(), 65536)
                if not chunk:
                    sys.exit("embed_idle_check: the host ended")
                self.buffer += chunk

    def call(self, cmd, args, timeout=600):
        self.next_id += 1
        call_id = str(self.next_id)
        self.proc.stdin.write((json.dumps({"id": call_id, "cmd": cmd, "args": args}) + "\n")
                              .encode())
        self.proc.stdin.flush()
        answer = self.read_until(lambda m: m.get("id") == call_id, timeout)
        if "ok" not in answer:
            sys.exit("embed_idle_check: %s failed: %s" % (cmd, answer))
        return answer["ok"]

    def event(self, name, timeout=1800):
        for i, msg in enumerate(self.events):
            if msg["event"] == name:
                return self.events.pop(i)["payload"]
        msg = self.read_until(lambda m: m.get("event") == name, timeout)
        self.events.remove(msg)
        return msg["payload"]

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=60)


def status_kb(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def load1():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def write_documents(folder, passages):
    # One passage of about 300 characters a paragraph, 100 paragraphs a file: the chunker
    # keeps about one passage per chunk.
    state = 0x9E3779B97F4A7C15
    os.makedirs(folder)
    for f in range((passages + 99) // 100):
        paragraphs = []
        for _ in range(min(100, passages - f * 100)):
            words = []
            while sum(len(w) + 1 for w in words) < 300:
                state = (state * 6364136223846793005 + 1442695040888963407) % 2**64
                words.append(WORDS[(state >> 33) % len(WORDS)])
            paragraphs.append(" ".join(words) + ".")
        with open(os.path.join(folder, "doc%03d.txt" % f), "w") as out:
            out.write("\n\n".join(paragraphs) + "\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    parser.add_argument("--model")
    parser.add_argument("--passages", type=int, default=2000)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    model = args.model or os.path.join(build, "src/indexing/local_model/stand_in/"
                                       "embedding_encoder_12")
    host_program = os.path.join(build, "src/app/tessaloom-host")
    for path in (host_program, os.path.join(model, "model_optimized.onnx")):
        if not os.path.exists(path):
            sys.exit("embed_idle_check: %s is missing (build tessaloom-host and "
                     "local_model_encoder_stand_in)" % path)

    home = tempfile.mkdtemp(prefix="tess-idle-")
    try:
        app = os.path.join(home, "app")
        os.makedirs(app)
        shutil.copy2(host_program, os.path.join(app, "tessaloom-host"))
        shutil.copytree(model, os.path.join(app, "embedding"))
        docs = os.path.join(home, "Documents", "kb")
        write_documents(docs, args.passages)

        host = Host(os.path.join(app, "tessaloom-host"), home)
        pid = host.proc.pid
        probe = host.call("probe_embed", {"provider": "local-onnx", "url": "", "model": ""})
        if probe.get("dim") != 384:
            sys.exit("embed_idle_check: the model did not load: %s" % probe)
        # The start-up work (the vector cache's warm-up after 3 s, the integrity check) ends
        # before the memory of the loaded program is taken.
        time.sleep(5)
        before = status_kb(pid, "VmRSS")
        cpu0 = cpu_seconds(pid)
        time.sleep(10)
        idle_before = cpu_seconds(pid) - cpu0
        kb = host.call("kb_create", {"name": "Idle"})
        started = time.monotonic()
        host.call("kb_mount", {"id": kb["id"], "path": docs, "watch": False})
        done = host.event("index:done")
        run_s = time.monotonic() - started
        after = status_kb(pid, "VmRSS")
        cpu0 = cpu_seconds(pid)
        time.sleep(10)
        idle_cpu = cpu_seconds(pid) - cpu0
        later = status_kb(pid, "VmRSS")
        cpu0 = cpu_seconds(pid)
        time.sleep(10)
        idle_again = cpu_seconds(pid) - cpu0
        threads = status_kb(pid, "Threads")
        host.close()
    finally:
        shutil.rmtree(home, ignore_errors=True)

    growth = later / before - 1
    print("model               %s" % os.path.basename(os.path.normpath(model)))
    print("index run           %d documents, %d chunks, %d failed, %.1f s" %
          (done["indexed"], done["chunks"], done["failed"], run_s))
    print("RSS before the run  %8.1f MB (model loaded, start-up settled)" % (before / 1024))
    print("RSS after the run   %8.1f MB (%+.1f %%)" % (after / 1024, 100 * (after / before - 1)))
    print("RSS 10 s later      %8.1f MB (%+.1f %%)" % (later / 1024, 100 * growth))
    print("CPU in 10 s idle    %8.3f s after the run (the memory given back in it), then %.3f s;"
          " %.3f s before the run (%d threads)" % (idle_cpu, idle_again, idle_before, threads))
    print("load average        %8.2f" % load1())
    ok = done["failed"] == 0 and idle_cpu <= 0.2 and idle_again <= 0.05 and growth <= 0.10
    print("verdict             %s" % ("ok" if ok else "FAILED"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
