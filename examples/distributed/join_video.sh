#!/bin/sh
# The last step of a render split by frames: the frames every share wrote
# joined into one video, encoded as `quillmote render-video` encodes them.
#
#   join_video.sh ANIMATION.json FRAME_DIR OUTPUT [--fps N] [--codec C] [--crf N]
#
# --fps (default 24), --codec (h264, the default, h265 or vp9) and --crf
# (default 23) are render-video's. First it checks that FRAME_DIR holds
# every frame of the animation, frame0.png to frame{total - 1}.png, and
# nothing beyond them that ffmpeg would read as well (frame{total}.png),
# and that every frame is a PNG image of frame0.png's size, read from its
# header alone (ffmpeg would scale a frame of another size to it: a share
# rendered with another --target-resolution, or an animation whose scenes
# differ in size rendered without one). Then it runs ffmpeg with
# render-video's arguments:
#   ffmpeg -y -framerate FPS -i FRAME_DIR/frame%d.png -c:v LIBRARY ARG ARG -crf CRF FILE
# where LIBRARY ARG ARG is "libx264 -pix_fmt yuv420p" for h264 (and any
# other codec name), "libx265 -pix_fmt yuv420p" for h265 and
# "libvpx-vp9 -b:v 0" for vp9, and FILE a hidden file beside OUTPUT with
# OUTPUT's extension (ffmpeg picks the container by it). As render-video
# does, it takes the video as whole only when ffmpeg ends with 0, reports
# no failed write, and ffprobe (when installed) reads every frame from it;
# only then does the video replace OUTPUT (through a link at OUTPUT, the
# file it names), so a failed join leaves an earlier OUTPUT as it was.
# Status: 0 with "video written to OUTPUT", 1 with a line beginning
# "error: ", 2 for a usage error.
set -eu
usage="join_video.sh ANIMATION.json FRAME_DIR OUTPUT [--fps N] [--codec h264|h265|vp9] [--crf N]"
here=$(CDPATH='' cd -- "$(dirname -- "$0")" && pwd)
. "$here/common.sh"

[ $# -ge 3 ] || usage
json=$1
frame_dir=$2
output=$3
shift 3
fps=24
codec=h264
crf=23
while [ $# -gt 0 ]; do
  case $1 in
    --fps | --codec | --crf)
      [ $# -ge 2 ] || usage
      option=$1 value=$2
      shift 2
      ;;
    --fps=* | --codec=* | --crf=*)
      option=${1%%=*} value=${1#*=}
      shift
      ;;
    *) usage ;;
  esac
  case $option in
    --codec) codec=$value ;;
    *)
      read_number "$value" 4294967295 || die "invalid value '$value' for '$option': not a decimal integer"
      if [ "$option" = --fps ]; then fps=$number; else crf=$number; fi
      ;;
  esac
done

ffmpeg -version </dev/null >/dev/null 2>&1 || die "ffmpeg is not installed or not in PATH"

frame_count "$json"
total=$frames_total
[ "$total" -gt 0 ] || die "the animation $json has no frames to join"
[ -d "$frame_dir" ] || die "the frame directory $frame_dir is not a directory"
n=0
missing=0
while [ "$n" -lt "$total" ]; do
  if [ ! -f "$frame_dir/frame$n.png" ]; then
    [ "$missing" -gt 0 ] || first_missing=$n
    missing=$((missing + 1))
  fi
  n=$((n + 1))
done
[ "$missing" -eq 0 ] ||
  die "$missing of the $total frames are missing from $frame_dir, the first frame$first_missing.png: render their shares again"
[ ! -e "$frame_dir/frame$total.png" ] ||
  die "$frame_dir holds frame$total.png, beyond the animation's $total frames, which ffmpeg would join too: remove frame$total.png and the files after it, or render into an empty directory"

# Sets $size to the width and height ("64x36") in the header of the PNG
# file $1 (its first chunk, IHDR), reading its first 24 bytes alone; fails
# when they are not those of a PNG file.
png_size() {
  header=$(od -An -tu1 -v -N24 -- "$1") || return 1
  # shellcheck disable=SC2086 # $header holds 24 decimal numbers
  set -- $header
  [ $# -eq 24 ] &&
    [ "$1 $2 $3 $4 $5 $6 $7 $8 ${13} ${14} ${15} ${16}" = "137 80 78 71 13 10 26 10 73 72 68 82" ] ||
    return 1
  size=$(((${17} << 24) + (${18} << 16) + (${19} << 8) + ${20}))x$(((${21} << 24) + (${22} << 16) + (${23} << 8) + ${24}))
}
n=0
while [ "$n" -lt "$total" ]; do
  png_size "$frame_dir/frame$n.png" || die "$frame_dir/frame$n.png is not a PNG image: render its share again"
  if [ "$n" -eq 0 ]; then
    first_size=$size
  elif [ "$size" != "$first_size" ]; then
    die "the frames of $frame_dir differ in size: frame$n.png is $size, frame0.png $first_size; render every share with the same --target-resolution"
  fi
  n=$((n + 1))
done

# A path as ffmpeg takes it for a plain file (one that begins with "-"
# would be an option, one with ":" before its first "/" a protocol).
file_argument() {
  case $1 in
    -*) argument=./$1 ;;
    *) case ${1%%/*} in *:*) argument=./$1 ;; *) argument=$1 ;; esac ;;
  esac
}

case $codec in
  vp9) library=libvpx-vp9 codec_1=-b:v codec_2=0 ;;
  h265) library=libx265 codec_1=-pix_fmt codec_2=yuv420p ;;
  *) library=libx264 codec_1=-pix_fmt codec_2=yuv420p ;;
esac
# ffmpeg expands printf-style patterns: a "%" of the directory stays one.
escaped=$(printf '%s.' "$frame_dir" | sed 's/%/%%/g')
escaped=${escaped%.}
[ "$escaped" = / ] || escaped=${escaped%/}
file_argument "$escaped/frame%d.png"
pattern=$argument

parent=$(dirname -- "$output")
mkdir -p -- "$parent" || die "failed to create output directory: $parent"
target=$output
if [ -L "$target" ]; then
  target=$(readlink -f -- "$target") || die "failed to create output file: $output: the link leads nowhere"
fi
[ ! -d "$target" ] || die "failed to create output file: $output: is a directory"
name=${target##*/}
case $name in *.*) extension=.${name##*.} ;; *) extension= ;; esac
partial=$(mktemp -d "$(dirname -- "$target")/.qm-join-XXXXXX") ||
  die "failed to create output file: $output: cannot write beside it"
video=$partial/video$extension
file_argument "$video"
video_argument=$argument

status=0
run_child ffmpeg -y -framerate "$fps" -i "$pattern" -c:v "$library" "$codec_1" "$codec_2" -crf "$crf" \
  "$video_argument" </dev/null >/dev/null 2>"$partial/ffmpeg.err" || status=$child_status
# ffmpeg may end with 0 although writing failed (a full disk); its own
# lines tell.
if [ "$status" -ne 0 ] || grep -q -e 'No space left on device' -e 'Error writing trailer' \
  -e 'Error muxing a packet' -e 'Error submitting a packet to the muxer' -e 'Input/output error' \
  -e 'Conversion failed!' "$partial/ffmpeg.err"; then
  die "ffmpeg failed: $(tail -n 4 "$partial/ffmpeg.err" | sed 's/\r$//' | awk 'NR > 1 { printf " | " } { printf "%s", $0 }')"
fi

not_whole() {
  die "ffmpeg failed: the output is not a whole video ($1)"
}
if command -v ffprobe >/dev/null 2>&1; then
  status=0
  run_child ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets \
    -of csv=p=0 -i "$video_argument" </dev/null >"$partial/ffprobe.out" 2>"$partial/ffprobe.err" ||
    status=$child_status
  if [ "$status" -ne 0 ]; then
    why=$(tail -n 1 "$partial/ffprobe.err")
    not_whole "${why:-ffprobe cannot read it}"
  fi
  packets=$(tr -d '\r\n' <"$partial/ffprobe.out")
  case $packets in '' | *[!0-9]*) not_whole "no video frames can be read from it" ;; esac
  # More digits than a frame count has are more frames than there are.
  if read_number "$packets" 9999999999 && [ "$number" -lt "$total" ]; then
    not_whole "$number of $total frames"
  fi
fi
[ -e "$video" ] || not_whole "it is missing"
[ -s "$video" ] || not_whole "it is empty"
mv -f -- "$video" "$target" || die "failed to write output file: $output"
echo "video written to $output"
