#!/usr/bin/env bash
# Prepares the speech worker's Python environment: .venv under the project root.
#
# The environment sees Debian's site packages, so PyAudio (python3-pyaudio) comes
# from the system. faster-whisper is installed with pip only when the package index
# answers; without it the program still starts and its health check names what is
# missing. Running the script again changes nothing that is already in place.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
venv="$root/.venv"
python="$venv/bin/python"

if [[ ! -x "$python" ]]; then
    if ! /usr/bin/python3 -c 'import ensurepip, venv' 2>/dev/null; then
        echo "setup-venv: /usr/bin/python3 cannot create virtual environments; install python3-venv" >&2
        exit 1
    fi
    /usr/bin/python3 -m venv --system-site-packages "$venv"
fi

if "$python" -c 'import faster_whisper' 2>/dev/null; then
    exit 0
fi

pip=("$python" -m pip --disable-pip-version-check)

# A short, bounded look at the index: offline machines must not wait on pip's retries.
if ! timeout 30 "${pip[@]}" index versions faster-whisper --retries 0 --timeout 5 >/dev/null 2>&1; then
    echo "setup-venv: package index not reachable; faster-whisper not installed (the health check will report it)" >&2
    exit 0
fi

echo "setup-venv: installing faster-whisper into $venv" >&2
if ! "${pip[@]}" install --quiet faster-whisper; then
    echo "setup-venv: installing faster-whisper failed; the program starts without it" >&2
fi
