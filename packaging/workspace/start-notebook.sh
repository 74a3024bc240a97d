#!/bin/sh
# The workspace image's entry: the notebook server as the image's own user, on every address of
# the container's own network (the engine publishes it on the host's loopback only). The token
# comes from JUPYTER_TOKEN, which the notebook server reads itself.
set -eu
if [ -z "${JUPYTER_TOKEN:-}" ]; then
  echo "start-notebook.sh: JUPYTER_TOKEN is not set" >&2
  exit 2
fi
cd "$HOME"
exec jupyter-notebook --no-browser --ip=0.0.0.0 --port=8888 "$@"
