#!/usr/bin/env bash
# The Prometheus alerting rules of the package: promtool checks them and runs
# their unit tests (promtool comes with Debian's prometheus package).
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
if ! command -v promtool >/dev/null; then
    echo "promtool is missing (scripts/install-deps.sh installs prometheus)" >&2
    exit 1
fi
promtool check rules "$root/packaging/prometheus/7k30a-alerts.yml"
cd "$root/tests/prometheus"
promtool test rules 7k30a-alerts.test.yml
