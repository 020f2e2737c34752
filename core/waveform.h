#ifndef TERVANE_CORE_WAVEFORM_H
#define TERVANE_CORE_WAVEFORM_H

#include <QString>
#include <QVector>

struct CustomSignal;

// One period of a signal given as samples (the shape Table): read from a file, or handed over as
// an array by the scripting layer; both are the same record and pass the same check. The values
// are volts as their source holds them; they play as v · amplitude / peak + offset.
class Waveform
{
public:
    static constexpr int shortest = 2;             // values in a period, at least
    static constexpr int longest = 1 << 20;        // values in a period, at most
    static constexpr double highestVolts = 10.0;   // |value| the module's span holds
    static constexpr double lowestFrequency = 1.0; // Hz, as the frequency boxes start
    static constexpr double highestFrequency = 249999.0;

    QVector<double> values; // V, one period
    // Values per second; 0 when the source gives none (a plain column of values), and the period
    // then keeps the frequency the channel had.
    double rate = 0.0;
    double peak = 0.0; // largest |value|
    // Where the values came from: a file's path, its SHA-256 (hex) and its WAV track (1-based,
    // 0 for a text file); all empty for an array.
    QString path;
    QString hash;
    int track = 0;

    // A waveform of values at rate, its peak found; unchecked.
    static Waveform of(const QVector<double>& values, double rate);
    // Why values at rate (0: none) cannot play as one period, or empty when they can: too few
    // or too many, not a number, beyond ±10 V, or a rate that makes the period too slow or too
    // fast. The one check of files and arrays alike.
    static QString refusalOf(const double* values, qint64 count, double rate);
    // Why a value cannot play (not a number, beyond ±10 V), or empty.
    static QString refusalOfValue(double value);

    // record plays this period as loading a file sets it: the shape Table, the frequency
    // rate / frames (kept without a rate), the amplitude the peak, the offset 0. The window and
    // the scripting layer load a period through this one step.
    void playIn(CustomSignal& record) const;

    bool isEmpty() const { return values.isEmpty(); }
    int frames() const { return values.size(); }
    // One period per frames values at rate: rate / frames; 0 without a rate.
    double frequency() const;

    // The amplitude a box of whole millivolts means: the peak itself while the box shows the peak
    // (rounded), so that an untouched waveform plays its own values; else what the box shows.
    double amplitudeFor(int millivolts) const;
    // The frequency a box of decimals means: rate / frames itself while the box shows it
    // (rounded); else what the box shows.
    double frequencyFor(double shown, int decimals) const;
};

#endif // TERVANE_CORE_WAVEFORM_H
