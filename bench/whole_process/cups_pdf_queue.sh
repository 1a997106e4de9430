#!/usr/bin/env bash
# Gives the printing benchmark a print queue that writes PDF files: starts the CUPS scheduler when
# none is running and adds a cups-pdf queue, made the default, when it is missing. A machine
# whose scheduler was already running is left as it is (the benchmark then uses its default queue
# if that is a PDF queue, and skips its row otherwise). Prints the default queue's name.
set -euo pipefail

queue="${1:-varnelo-test-pdf}"
ppd=/usr/share/ppd/cups-pdf/CUPS-PDF_noopt.ppd

running() { lpstat -r 2>/dev/null | grep -q "is running"; }

if ! running; then
  [ "$(id -u)" -eq 0 ] || { echo "no CUPS scheduler, and only root can start one" >&2; exit 2; }
  cupsd
  for _ in $(seq 1 100); do
    running && break
    sleep 0.1
  done
  running || { echo "cupsd did not start" >&2; exit 2; }
  if ! lpstat -p "$queue" >/dev/null 2>&1; then
    # Rendered through cairo, the PDF that comes out keeps its text for pdftotext to read
    # back (through Ghostscript the glyphs lose their Unicode mapping).
    lpadmin -p "$queue" -v cups-pdf:/ -E -P "$ppd" -o pdftops-renderer-default=pdftocairo
  fi
  lpadmin -d "$queue"
fi
lpstat -d 2>/dev/null | sed -n 's/^system default destination: //p'
