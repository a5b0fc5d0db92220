/*
 * Builds the shared sound files once, on the first call to Get, in the initialiser of a
 * function-local static, which C++ runs only once even when several threads call Get. Every path
 * is set first. The text file and the empty WAV are then written directly, and ffmpeg makes the
 * rest. The static owns the AudioFiles and, through folder_, the scratch folder that holds every
 * file.
 */
#include "audio_files.h"

namespace media_test {

const AudioFiles& AudioFiles::Get() {
  // Destroyed at exit, and the folder with it.
  static const std::unique_ptr<AudioFiles> files = [] {
    auto f = std::make_unique<AudioFiles>();
    f->folder_ = std::make_unique<ScratchFolder>();
    const ScratchFolder& d = *f->folder_;
    f->tone = d / "tone.wav";
    f->six24 = d / "six24.wav";
    f->floatWav = d / "float.wav";
    f->coverMp3 = d / "cover.mp3";
    f->vbrMp3 = d / "vbr.mp3";
    f->vbrNoXing = d / "vbr-noxing.mp3";
    f->emptyWav = EmptyWav(d / "empty.wav");
    f->videoOnly = d / "video.mkv";
    f->notMusic = d / "text.mp3";
    WriteBytes(f->notMusic, {'n', 'o', 't', ' ', 'm', 'u', 's', 'i', 'c', '\n'});
    // made is true only when every ffmpeg run exits 0. Because && stops at the first failure, the
    // later files are never made, so callers must check made before using any path.
    f->made =
        Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=3", "-c:a", "pcm_s16le", f->tone}) &&
        Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=22050:duration=2", "-ac", "6", "-c:a",
                "pcm_s24le", f->six24}) &&
        Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=500:sample_rate=96000:duration=2", "-ac", "2", "-c:a",
                "pcm_f32le", f->floatWav}) &&
        Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=3", "-f", "lavfi", "-i",
                "color=c=red:s=64x64:d=1", "-map", "0:a", "-map", "1:v", "-c:a", "libmp3lame", "-b:a", "128k",
                "-c:v", "mjpeg", "-frames:v", "1", "-disposition:v", "attached_pic", "-id3v2_version", "3",
                f->coverMp3}) &&
        Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=3", "-c:a", "libmp3lame", "-q:a",
                "4", f->vbrMp3}) &&
        Ffmpeg({"-f", "lavfi", "-i", "aevalsrc=if(lt(t\\,1)\\,0\\,random(0)*2-1):s=44100:d=3", "-c:a", "libmp3lame",
                "-q:a", "0", "-write_xing", "0", f->vbrNoXing}) &&
        Ffmpeg({"-f", "lavfi", "-i", "color=c=blue:s=32x32:d=1", "-c:v", "mpeg4", f->videoOnly});
    return f;
  }();
  return *files;
}

}  // namespace media_test
