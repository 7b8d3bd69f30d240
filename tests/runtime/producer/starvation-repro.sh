#!/usr/bin/env bash
# Shows that a PipeWire driver node loses a buffer to every consumer that dies while holding one,
# with nothing but the bare producer and GStreamer's pipewiresrc in a private session: each round
# kills one consumer 0.1-0.4 s into its stream, then counts what a clean consumer receives in one
# second. On PipeWire 0.3.65 the count falls to 0 after a few rounds and stays there until the
# session manager suspends the idle node.
#
#     starvation-repro.sh PROGRAM [ROUNDS]
#
# PROGRAM is the holvane-bare-producer program, or holvane-camera-extension, which is run on the
# simulated BRIO and should instead give back what each dead consumer kept (its log is printed at
# the end). For the bare producer, the end shows that offering the format again mends it.
set -euo pipefail

producer=${1:?usage: starvation-repro.sh PROGRAM [ROUNDS]}
rounds=${2:-20}
node=holvane-starve
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d)
trap 'kill "$producer_pid" 2>/dev/null || true; bash "$here/../../support/private-session.sh" stop "$dir"; rm -rf "$dir"' EXIT

bash "$here/../../support/private-session.sh" start "$dir"
# shellcheck disable=SC1091
source "$dir/env"
bare=
if [ "$(basename "$producer")" = holvane-camera-extension ]; then
    node=holvane-camera
    XDG_CONFIG_HOME=$dir/config "$producer" --simulate 2>"$dir/extension.log" &
else
    bare=yes
    "$producer" --width "${WIDTH:-640}" --height "${HEIGHT:-480}" --milli-fps 30000 --node-name "$node" &
fi
producer_pid=$!
until pw-cli ls Node 2>/dev/null | grep -q "node.name = \"$node\""; do sleep 0.1; done

# Frames one clean consumer receives in its first second after linking.
clean_frames() {
    timeout -s INT 1.5 gst-launch-1.0 -v pipewiresrc target-object="$node" ! video/x-raw \
        ! identity silent=false ! fakesink 2>/dev/null | grep -c 'chain' || true
}

for round in $(seq "$rounds"); do
    gst-launch-1.0 -v pipewiresrc target-object="$node" ! video/x-raw ! identity silent=false \
        ! fakesink >"$dir/victim.log" 2>&1 &
    victim=$!
    # Into its stream: from its first buffer on.
    until grep -q chain "$dir/victim.log"; do sleep 0.01; done
    sleep "0.$((RANDOM % 4 + 1))"
    kill -TERM "$victim"
    wait "$victim" 2>/dev/null || true
    echo "after kill $round: a clean consumer got $(clean_frames) frames"
done

if [ -z "$bare" ]; then
    grep 'PipeWire buffer' "$dir/extension.log" | sort | uniq -c
else
    # Offering the format again gives the node new buffers: the count comes back, and a consumer
    # linked meanwhile stays linked.
    gst-launch-1.0 -v pipewiresrc target-object="$node" ! video/x-raw ! identity silent=false \
        ! fakesink >"$dir/stayer.log" 2>&1 &
    stayer=$!
    sleep 1
    kill -USR1 "$producer_pid"
    sleep 1
    echo "after renegotiating: a clean consumer got $(clean_frames) frames"
    sleep 0.5
    kill -INT "$stayer"
    wait "$stayer" 2>/dev/null || true
    echo "the consumer linked across it got $(grep -c chain "$dir/stayer.log") frames in 4 s"
fi
