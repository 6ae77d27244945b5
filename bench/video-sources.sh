#!/bin/bash
# Generated test videos for the benchmarks, sourced by their media scripts:
# every file comes from ffmpeg's own generated sources with a fixed grain,
# encoded with libx264 at a fixed thread count, so that the same ffmpeg build
# makes the same file.

# Source number K (0..10) at WxH and RATE for D seconds, as a filter chain.
# The cellular automata and the fractal run on a coarse grid scaled up, so
# that generating them stays cheap at any size.
source_chain() {
  local k=$1 w=$2 h=$3 r=$4 d=$5
  local s=${w}x${h} q=$((w / 8))x$((h / 8)) c
  case $k in
    0) c="testsrc2=s=$s:r=$r:d=$d" ;;
    1) c="smptehdbars=s=$s:r=$r:d=$d" ;;
    2) c="mandelbrot=s=$((w / 4))x$((h / 4)):r=$r:end_scale=0.05,scale=$s,trim=duration=$d" ;;
    3) c="life=s=$q:r=$r:seed=7:ratio=0.3:mold=8:life_color=#ffe040:death_color=#1838a0,scale=$s:flags=neighbor,trim=duration=$d" ;;
    4) c="gradients=s=$s:r=$r:c0=#f0f0f0:c1=#808080:c2=#ff8000:speed=0.04:seed=3,trim=duration=$d" ;;
    5) c="cellauto=s=$((w / 4))x$((h / 4)):r=$r:rule=30:seed=5,negate,scale=$s:flags=neighbor,trim=duration=$d" ;;
    6) c="color=c=0x303848:s=$s:r=$r:d=$d,noise=alls=6:allf=t" ;;
    7) c="testsrc=s=$s:r=$r:d=$d,negate" ;;
    8) c="sierpinski=s=$((w / 4))x$((h / 4)):r=$r:seed=11,scale=$s,trim=duration=$d" ;;
    9) c="color=c=0xd8d0c0:s=$s:r=$r:d=$d,noise=alls=6:allf=t" ;;
    10) c="pal100bars=s=$s:r=$r:d=$d,hue=h=90" ;;
  esac
  # A fixed grain over every source, so that the files cost about what
  # camera footage costs to decode (some 5 Mb/s at 1080p).
  echo "$c,noise=alls=5,format=yuv420p,setsar=1"
}

# make OUT W H RATE "K:D K:D ...": the segments one after another.
make_video() {
  local out=$1 w=$2 h=$3 r=$4 segments=$5 graph="" labels="" n=0 seg
  [ -f "$out" ] && return 0
  for seg in $segments; do
    graph+="$(source_chain "${seg%%:*}" "$w" "$h" "$r" "${seg##*:}")[s$n];"
    labels+="[s$n]"
    n=$((n + 1))
  done
  graph+="${labels}concat=n=$n:v=1:a=0[v]"
  echo "making $out ($n segments)" >&2
  ffmpeg -nostdin -hide_banner -loglevel error -y -filter_complex "$graph" -map "[v]" \
    -c:v libx264 -preset veryfast -crf 23 -threads 4 -pix_fmt yuv420p \
    -fflags +bitexact -flags:v +bitexact -map_metadata -1 "$out.part.mp4"
  mv "$out.part.mp4" "$out"
}
