/*
 * Tests how the music field takes a file. They cover the dialog's filter string, a dialog choice
 * replacing the whole list, and TakeMusicFieldText, which appends only existing regular files,
 * empties the list on blank text and uses the text untrimmed. Scratch files live under a
 * TempPrefix root.
 */
#include "inputs/music_choice.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_prefix.h"

namespace {

using quenlay::SetChosenMusic;
using quenlay::TakeMusicFieldText;

TEST(MusicChoiceTest, FilterOffersTheFourKindsThenAllFiles) {
  EXPECT_EQ(quenlay::MusicFileFilter(),
            "mp3 file (*.mp3);;wma file (*.wma);;wave file (*.wav);;mpg file (*.mpg);;All Files (*)");
}

TEST(MusicChoiceTest, AChosenFileReplacesEarlierMusic) {
  std::vector<std::string> music = {"/old/a.mp3", "/old/b.mp3"};
  // A dialog choice replaces every earlier entry rather than appending.
  SetChosenMusic("/music/song.mp3", music);
  EXPECT_EQ(music, std::vector<std::string>{"/music/song.mp3"});
}

TEST(MusicChoiceTest, LeavingTheFieldKeepsOnlyExistingFilesAndEmptiesOnBlank) {
  testing_support::TempPrefix scratch;
  const std::string song = scratch.Root() + "/song.wav";
  { std::ofstream(song) << "RIFF"; }
  // A directory named like an mp3 shows that existence alone is not enough.
  std::filesystem::create_directories(scratch.Root() + "/folder.mp3");

  std::vector<std::string> music = {"/first.mp3"};
  TakeMusicFieldText(QString::fromStdString(song), music);
  EXPECT_EQ(music, (std::vector<std::string>{"/first.mp3", song})) << "appended; only the first is used";
  TakeMusicFieldText(QString::fromStdString(scratch.Root() + "/missing.mp3"), music);
  TakeMusicFieldText(QString::fromStdString(scratch.Root() + "/folder.mp3"), music);
  EXPECT_EQ(music.size(), 2u) << "a missing file or a folder is not music";
  // Text of blanks only clears the whole list, not just the new entry.
  TakeMusicFieldText("   ", music);
  EXPECT_TRUE(music.empty());
}

// The field shows what the file dialog returned; a name may end in blanks
// here, so the text is never trimmed into another file's name.
TEST(MusicChoiceTest, TheFieldTextIsTakenExactlyBlanksAtItsEndIncluded) {
  testing_support::TempPrefix scratch;
  // The trailing blank is part of this file's real name.
  const std::string blank = scratch.Root() + "/blank.mp3 ";
  const std::string plain = scratch.Root() + "/plain.mp3";
  { std::ofstream(blank) << "ID3"; }
  { std::ofstream(plain) << "ID3"; }
  struct Case {
    std::string text;
    std::vector<std::string> music;
  };
  // The exact name with its blank is accepted; the name without the blank does not exist; a real
  // name plus a blank is not trimmed back to it, so nothing is added.
  for (const Case& c : {Case{blank, {blank}},                           // the file with the blank
                        Case{scratch.Root() + "/blank.mp3", {}},       // no such file
                        Case{plain + " ", {}}}) {                       // not the file without it
    SCOPED_TRACE(c.text);
    std::vector<std::string> music;
    TakeMusicFieldText(QString::fromStdString(c.text), music);
    EXPECT_EQ(music, c.music);
  }
}

}  // namespace
