#!/usr/bin/env bash
# Makes the bundled demo inputs in samples/ with ffmpeg's own generators:
# photos of different sizes and orientations (one portrait, one stored on its
# side with an EXIF orientation that turns it upright, a BMP and a GIF) and a
# short tune. Everything is drawn here; nothing comes from elsewhere.
# The files are kept in the repository; run this only to make them anew.
set -euo pipefail
cd "$(dirname "$0")/.."

photos=samples/photos
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
mkdir -p "$photos"
rm -f "$photos"/* samples/music.mp3

ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }

# A caption across the middle of a picture, where a frame of another shape
# that cuts the picture's edges still shows it.
label() {
  echo "drawtext=fontfile=$font:text='$1':fontcolor=white:fontsize=$2:borderw=3:bordercolor=black@0.6:x=(w-tw)/2:y=(h-th)/2${3:-}"
}

# The photos come into the movie in the order the window lists them: the jpg
# files by name, then jpeg, bmp and gif.

# 1. Landscape, 4:3.
ff -f lavfi -i "mandelbrot=size=800x600:start_scale=3:maxiter=200:start_x=-0.6:start_y=0" \
  -vf "$(label '1  landscape' 44 +160),$(label '800x600' 34 +210)" -frames:v 1 -q:v 10 "$photos/1-landscape.jpg"

# 2. Portrait, 2:3.
ff -f lavfi -i "gradients=size=480x720:c0=0x1b3a6b:c1=0xf0a040:c2=0xd04060:nb_colors=3:type=radial:seed=7" \
  -vf "$(label '2  portrait' 40),$(label '480x720' 32 +50)" \
  -frames:v 1 -q:v 7 "$photos/2-portrait.jpg"

# 3. Portrait, stored on its side: the pixels are 640x480, turned a quarter
# to the left; the EXIF orientation 6 ("turn right to view") puts it upright.
ff -f lavfi -i "gradients=size=480x640:c0=0x205030:c1=0x90d070:type=linear:seed=3" \
  -vf "$(label '3  EXIF-rotated' 38 +30),$(label 'this way up' 30 -40),transpose=2" \
  -frames:v 1 -q:v 7 "$photos/3-rotated.tmp.jpg"
# An APP1 "Exif" segment right after the start-of-image marker: a big-endian
# TIFF header and one IFD entry, Orientation (0x0112), SHORT, 1, value 6.
{
  head -c 2 "$photos/3-rotated.tmp.jpg"
  printf '\xff\xe1\x00\x22Exif\x00\x00MM\x00\x2a\x00\x00\x00\x08\x00\x01\x01\x12\x00\x03\x00\x00\x00\x01\x00\x06\x00\x00\x00\x00\x00\x00'
  tail -c +3 "$photos/3-rotated.tmp.jpg"
} > "$photos/3-rotated.jpg"
rm "$photos/3-rotated.tmp.jpg"

# 4. A small BMP with a palette, 4:3.
ff -f lavfi -i "cellauto=size=240x180:rule=110:scroll=0:start_full=0" -ss 8 \
  -vf "format=rgb24,$(label '4  BMP 240x180' 18)" -frames:v 1 -pix_fmt pal8 "$photos/4-small.bmp"

# 5. A wide GIF, 12:5.
ff -f lavfi -i "sierpinski=size=960x400:type=triangle:seed=11" \
  -vf "trim=end_frame=1,colorchannelmixer=rr=1:gg=0.65:bb=0.2,$(label '5  panorama GIF' 36),$(label '960x400' 30 +46),split[a][b];[a]palettegen=max_colors=32[p];[b][p]paletteuse=dither=none" \
  -frames:v 1 "$photos/5-panorama.gif"

# The tune: a 12-second loop of arpeggios over C, A minor, F and G, 3 s each,
# notes of a quarter second that start softly and fade, over a slow pad.
chord='floor(t/3)'
root="if(eq($chord,0),0,if(eq($chord,1),-3,if(eq($chord,2),5,7)))"
third="if(eq($chord,1),3,4)"
step='mod(floor(t*4),4)'
offset="if(eq($step,0),0,if(eq($step,1),$third,if(eq($step,2),7,12)))"
note="261.63*pow(2,($root+$offset)/12)"
pluck="exp(-5*mod(t*4,1))*min(1,mod(t*4,1)*40)"
pad="0.5*(1-cos(2*PI*mod(t/3,1)))"
bass="130.81*pow(2,$root/12)"
ff -f lavfi -i "aevalsrc='0.45*$pluck*sin(2*PI*$note*t)+0.12*$pad*sin(2*PI*$bass*t)':sample_rate=44100:duration=12" \
  -ac 1 -c:a libmp3lame -b:a 40k samples/music.mp3

ls -l "$photos" samples/music.mp3
