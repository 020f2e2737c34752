#ifndef TERVANE_TESTS_SUPPORT_RECORDING_H
#define TERVANE_TESTS_SUPPORT_RECORDING_H

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVector>

// What the simulated crate service recorded (cratesim --record DIR): one entry per generation,
// read from its summary gen-NNNNNN.txt and its WAV file.
struct RecordedTrack
{
    int output;   // physical output 1..8
    bool divider; // through the 1:10 divider
    QVector<float> volts;
    double min, max, mean, rms, frequency; // as the service measured them
};

struct Recording
{
    QString mode; // "ring" or "stream"
    int divider;
    double dacFrequency;
    qint64 wordsReceived;
    qint64 underruns;
    double runSeconds;          // how long the output ran
    QDateTime started, stopped; // wall clock, UTC
    QVector<RecordedTrack> tracks;
    QString wavPath;
};

QList<Recording> readRecordings(const QString& dir); // every generation so far, in order
int countRecordings(const QString& dir);             // the same count, without reading the samples
// Two recordings of the same set-up: equal bit for bit (a ring repeats the same pattern; a stream
// starts at the pattern's start, so the shorter one is the start of the longer).
bool sameOutput(const Recording& a, const Recording& b, QString* why);
// A measured frequency (the service's or the meter's) equal to the fitted one, to what the
// measurement resolves.
bool sameFrequency(double measured, double fitted);
// The track of physical output 1..8; nullptr when the recording has none.
const RecordedTrack* trackOf(const Recording& recording, int output);
// Every output of the recording at 0 V from start to end (false without tracks).
bool allZero(const Recording& recording);

#endif // TERVANE_TESTS_SUPPORT_RECORDING_H
