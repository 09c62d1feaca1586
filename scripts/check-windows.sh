#!/usr/bin/env bash
# Compiles every product source as the Windows build would see it: MinGW-w64
# in syntax-only mode against the build's Qt headers, include paths and
# definitions, so that the Q_OS_WIN / _WIN32 branches are what gets compiled.
# Nothing is linked; it keeps those branches from rotting unseen.
#   scripts/check-windows.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

# The posix thread model has std::mutex in GCC 12; the win32 one has not.
compiler=""
for candidate in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++; do
    if command -v "$candidate" >/dev/null; then
        compiler=$candidate
        break
    fi
done
if [[ -z $compiler ]]; then
    echo "check-windows: x86_64-w64-mingw32-g++ is missing (WITH_MINGW=1 scripts/install-deps.sh)" >&2
    exit 2
fi

cmake -S . -B "$build_dir" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
# The generated headers (ui_*.h, moc output) the sources include.
for target in upgrader_core_autogen upgrader_gui_autogen 7K30A_upgrader_autogen \
              7K30A_upgrader-cli_autogen; do
    cmake --build "$build_dir" --target "$target" >/dev/null
done

# Boost's headers (Asio, Beast) handle Windows (winsock) themselves. Only
# they are shown to MinGW, through a folder of its own: the rest of the
# host's headers stay out of sight. Without OpenSSL's headers for MinGW (Debian
# has none) the API is checked as the build without HTTPS.
extra_include="$build_dir/check-windows/include"
rm -rf "$extra_include"
mkdir -p "$extra_include"
extra_include=$(cd "$extra_include" && pwd)
ln -s /usr/include/boost "$extra_include/boost"
dropped=""

python3 - "$build_dir/compile_commands.json" "$PWD/src/" "$compiler" "$jobs" \
    "$extra_include" "$dropped" <<'PY'
import concurrent.futures, json, shlex, subprocess, sys
database, source_root, compiler, jobs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
extra_include, dropped = sys.argv[5], set(sys.argv[6].split())

def flags_of(words):
    """The include paths and definitions of one compile command."""
    flags, i = [], 1
    while i < len(words):
        word = words[i]
        if word in ("-isystem", "-I", "-D", "-include") and i + 1 < len(words):
            if not (word == "-D" and "-D" + words[i + 1] in dropped):
                flags += [word, words[i + 1]]
            i += 2
            continue
        if word.startswith(("-I", "-D")) and word not in dropped:
            flags.append(word)
        i += 1
    return flags + ["-isystem", extra_include]

commands = {}
for entry in json.load(open(database)):
    path = entry["file"]
    if path.startswith(source_root) and path not in commands:
        words = entry.get("arguments") or shlex.split(entry["command"])
        commands[path] = [compiler, "-fsyntax-only", "-std=c++17"] + flags_of(words) + [path]
if not commands:
    sys.exit(f"check-windows: no product source in {database}")

def check(path):
    done = subprocess.run(commands[path], capture_output=True, text=True)
    return path, done.returncode, done.stderr

print(f"check-windows: {len(commands)} product sources with {compiler}", flush=True)
failed = []
with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
    for path, code, errors in pool.map(check, sorted(commands)):
        if code != 0:
            failed.append(path)
            print(f"check-windows: FAILED {path}\n{errors}", file=sys.stderr, flush=True)
if failed:
    sys.exit(f"check-windows: {len(failed)} of {len(commands)} do not compile for Windows")
print(f"check-windows: all {len(commands)} compile for Windows")
PY
