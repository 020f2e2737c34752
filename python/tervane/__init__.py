"""tervane: the VRD8 eight-channel DAC module driven from Python, over the same core as the
tervane window and tervane-run, so that the same set-up plays the same words.

    import tervane
    with tervane.open("VRT-0001", slot=2) as m:
        m.channel(1).ac(rms=1.5, frequency=1000.0, range="7V")
        m.start("cyclic")
        m.wait(10.0)

Leaving the ``with`` block, an exception inside it, Ctrl-C in ``wait``, the module object being
collected and the interpreter's exit all stop the output and put 0 V on every output.
See docs/scripting.md.
"""

import atexit
import collections
import weakref

from . import _tervane
from .errors import (BusyError, ConnectionLostError, Error, InvalidSetupError, NotFoundError,
                     TimeoutError)

__all__ = ["crates", "open", "Module", "Channel", "Plan", "Error", "BusyError", "NotFoundError",
           "ConnectionLostError", "TimeoutError", "InvalidSetupError", "SHAPES"]
__version__ = _tervane.version

Crate = collections.namedtuple("Crate", "serial opened modules")
Crate.__doc__ = "A crate the service lists: its serial, whether it answered, its modules."
Slot = collections.namedtuple("Slot", "slot type name")
Slot.__doc__ = "An occupied slot: number, module type code and name (\"VRD8\" for a VRD8)."

# The kinds, ranges and shapes by the numbers the core gives them.
_AC, _DC, _CUSTOM = 0, 1, 2
_DIRECT, _DIVIDER = 1, 2
# "file": one period of samples, given by Channel.samples or Channel.waveform.
SHAPES = ("sine", "triangle", "saw", "pulse", "line", "file")
# Range names: the labels of the window's range boxes, by kind.
_RANGES = {
    _AC: {"0.7V": _DIVIDER, "7V": _DIRECT},
    _DC: {"1V": _DIVIDER, "10V": _DIRECT},
    _CUSTOM: {"1V": _DIVIDER, "10V": _DIRECT},
}
# What each range of each kind holds, in V (RMS for AC): the smallest that holds a value is
# taken when no range is named.
_LOW_LIMIT = {_AC: 0.7, _DC: 1.0}

_open_modules = weakref.WeakSet()


def crates():
    """The crates the crate service lists, each with its occupied slots. Opens no module."""
    result = []
    for serial, opened, slots in _tervane.crates():
        modules = [Slot(slot, code, "VRD8" if code == _tervane.VRD8_TYPE else "0x%04X" % code)
                   for slot, code in slots]
        result.append(Crate(serial, opened, modules))
    return result


def open(serial=None, slot=None, report=None):
    """Opens the VRD8 in slot of crate serial (the first VRD8 listed when both are None) and
    returns it as a Module, best used as a context manager. report: a path to append the run
    report (JSON Lines) to."""
    if (serial is None) != (slot is None):
        raise InvalidSetupError(0, "", "serial и slot задаются вместе")
    module = Module()
    module._open(serial or "", int(slot or 0), report or "")
    return module


def _millivolts(volts, what):
    try:
        return int(round(float(volts) * 1000.0))
    except (TypeError, ValueError, OverflowError):
        raise InvalidSetupError(0, "", "%s: %r — не напряжение в В" % (what, volts)) from None


def _range_code(kind, name, volts, channel):
    if name is None:
        if kind == _CUSTOM:
            return _DIRECT
        return _DIVIDER if abs(volts) <= _LOW_LIMIT[kind] else _DIRECT
    key = str(name).replace(" ", "").replace(",", ".").replace("В", "V")
    if not key.upper().endswith("V"):
        key += "V"
    key = key[:-1] + "V"
    choices = _RANGES[kind]
    if key not in choices:
        raise InvalidSetupError(0, "", "канал %d: диапазон %r, ожидается одно из: %s"
                                % (channel, name, ", ".join(choices)))
    return choices[key]


class Channel:
    """One output of a module's set-up; its methods set what it plays and enable it."""

    def __init__(self, module, number):
        self._module = module
        self.number = number

    def _set(self, **values):
        settings = self._module._core.get_channel(self.number)
        settings.update(values)
        self._module._core.set_channel(self.number, settings)
        return self

    def ac(self, rms, frequency, range=None):
        """A sine of rms V (RMS) at frequency Hz; range "0.7V" or "7V" (the smallest that holds
        rms when None)."""
        mv = _millivolts(rms, "канал %d: rms" % self.number)
        return self._set(enabled=True, kind=_AC, voltage=mv, frequency=float(frequency),
                         range=_range_code(_AC, range, mv / 1000.0, self.number))

    def dc(self, level, range=None):
        """A constant level in V; range "1V" or "10V" (the smallest that holds it when None)."""
        mv = _millivolts(level, "канал %d: level" % self.number)
        return self._set(enabled=True, kind=_DC, voltage=mv,
                         range=_range_code(_DC, range, mv / 1000.0, self.number))

    def custom(self, shape, frequency, amplitude, offset=0.0, phase=0.0, range="10V"):
        """A custom signal: shape one of SHAPES, frequency Hz, amplitude and offset V, phase in
        degrees; range "1V" or "10V"."""
        name = str(shape).lower()
        if name not in SHAPES[:-1]:
            raise InvalidSetupError(0, "", "канал %d: форма %r, ожидается одно из: %s "
                                    "(период из значений: samples или waveform)"
                                    % (self.number, shape, ", ".join(SHAPES[:-1])))
        return self._set(enabled=True, kind=_CUSTOM, shape=SHAPES.index(name),
                         custom_frequency=float(frequency),
                         amplitude=_millivolts(amplitude, "канал %d: amplitude" % self.number),
                         offset=_millivolts(offset, "канал %d: offset" % self.number),
                         phase=float(phase),
                         range=_range_code(_CUSTOM, range, 0.0, self.number))

    def samples(self, values, rate, amplitude=None, offset=0.0, range="10V"):
        """One period of values in V (a 1-D numpy array or anything numpy converts to one) at
        rate values per second: the channel plays it as the window plays a loaded file, at
        rate / len(values) Hz, scaled to amplitude V at its peak (the values as they are when
        None) plus offset V; range "1V" or "10V". Refused (NaN, too few or too many values,
        beyond ±10 V, a rate that makes the period too slow or too fast) as InvalidSetupError.
        A set-up holding an array is not saved (save names the channel): use waveform."""
        self._module._core.set_samples(
            self.number, values, self._rate(rate), self._volts(amplitude, "amplitude"),
            self._volts(offset, "offset"), _range_code(_CUSTOM, range, 0.0, self.number))
        return self

    def waveform(self, path, track=1, amplitude=None, offset=0.0, range="10V"):
        """One period read from a CSV, text or WAV file (track of a WAV file, from 1), as the
        window's "Из файла" reads it; then as samples. A file that cannot be read raises
        InvalidSetupError with the line. The set-up file keeps the path and the file's hash."""
        self._module._core.load_waveform(
            self.number, str(path), int(track), self._volts(amplitude, "amplitude"),
            self._volts(offset, "offset"), _range_code(_CUSTOM, range, 0.0, self.number))
        return self

    def _volts(self, volts, what):
        if volts is None:
            return None
        return _millivolts(volts, "канал %d: %s" % (self.number, what)) / 1000.0

    def _rate(self, rate):
        try:
            return float(rate)
        except (TypeError, ValueError, OverflowError):
            raise InvalidSetupError(0, "", "канал %d: rate %r — не частота отсчётов"
                                    % (self.number, rate)) from None

    def off(self):
        """Not played (its settings are kept)."""
        return self._set(enabled=False)

    @property
    def enabled(self):
        return self._module._core.get_channel(self.number)["enabled"]

    def settings(self):
        """The channel as the set-up holds it: mV, Hz, degrees, kind and range codes."""
        return self._module._core.get_channel(self.number)


PlanChannel = collections.namedtuple(
    "PlanChannel", "output divider shape requested frequency ppm amplitude offset phase")
PlanChannel.__doc__ = ("One logical channel of a plan: its output, whether through the 1:10 "
                       "divider, the shape, the requested and fitted frequency (Hz; 0 for a "
                       "level), their difference in ppm, amplitude and offset in V, phase.")


class Plan:
    """What a set-up plays in a mode, worked out without the module: the frequency divider, the
    DAC rate per channel, the pattern length L, the frames sent (ring_frames), the channels with
    their fitted frequencies, and samples().

    An exact stream (exact True) plays the requested frequencies (ppm 0) without a common
    pattern: ring_frames is 0, nothing repeats, and length is one second of the stream (dac_rate
    rounded up), the frames samples() gives from the start."""

    def __init__(self, core):
        self._core = core
        self.mode = "cyclic" if core.cyclic else "stream"
        self.exact = core.exact
        self.divider = core.divider
        self.dac_rate = core.dac_rate
        self.length = core.length
        self.ring_frames = core.ring_frames
        self.channels = [PlanChannel(c["output"], c["divider"], SHAPES[c["shape"]],
                                     c["requested"], c["frequency"], c["ppm"], c["amplitude"],
                                     c["offset"], c["phase"]) for c in core.channels]

    def channel(self, output):
        """The plan's channel on that output."""
        for entry in self.channels:
            if entry.output == output:
                return entry
        raise KeyError(output)

    def samples(self, out=None):
        """The pattern as a numpy array of channels x L, in volts, rows in channel-table order
        (the order of channels). out: an array of that shape (float64, C order) to fill instead
        of a new one, so that repeated plans reuse their memory."""
        return self._core.samples(out)

    def __repr__(self):
        return "<tervane.Plan %s divider %d, %.3f Hz, L %d, %d channels>" % (
            self.mode, self.divider, self.dac_rate, self.length, len(self.channels))


def _cyclic_of(mode):
    if mode is None:
        return None
    if mode in ("cyclic", "ring"):
        return True
    if mode in ("stream", "streaming"):
        return False
    raise InvalidSetupError(0, "", "режим %r: ожидается \"cyclic\" или \"stream\"" % (mode,))


def _exact_of(exact):
    return None if exact is None else bool(exact)


class Module:
    """One opened VRD8 and the set-up a script builds for it (see tervane.open)."""

    def __init__(self):
        self._core = _tervane.Module()

    def _open(self, serial, slot, report):
        self._core.open(serial, slot, report)
        _open_modules.add(self)

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        try:
            self.close()
        except Error:
            if kind is None:
                raise
        return False

    def __del__(self):
        core = getattr(self, "_core", None)
        if core is not None:
            core.close()

    def close(self):
        """Stops the output, puts 0 V on every output and closes the module; again is nothing."""
        self._core.close()
        _open_modules.discard(self)

    def channel(self, number):
        """Output number (1..8) of the set-up."""
        if not 1 <= int(number) <= 8:
            raise InvalidSetupError(0, "", "канал %r: нет такого канала (1…8)" % (number,))
        return Channel(self, int(number))

    def load(self, path):
        """Takes the set-up file at path (docs/setups.md) as this module's set-up; plays nothing."""
        self._core.load(str(path))

    def save(self, path):
        """Writes the set-up to a set-up file that the window and tervane-run also read. A channel
        playing an array (Channel.samples) has no file to name: then nothing is written and
        InvalidSetupError says so."""
        self._core.save(str(path))

    def plan(self, mode=None, exact=None):
        """What the set-up plays in mode ("cyclic" or "stream"; the set-up's own when None),
        without the module; exact: as start's."""
        return Plan(self._core.plan(_cyclic_of(mode), _exact_of(exact)))

    def start(self, how=None, exact=None):
        """Plays a Plan, or the set-up in a mode ("cyclic", "stream"; the set-up's own when
        None). exact: a stream at exactly the requested frequencies (exact_streaming for this
        start; the set-up's own when None, nothing in cyclic mode; a Plan plays as it was made).
        A running output restarts."""
        if isinstance(how, Plan):
            if exact is not None:
                raise InvalidSetupError(0, "", "exact задаётся плану: m.plan(mode, exact=...)")
            self._core.start(how._core)
        else:
            self._core.start(_cyclic_of(how), _exact_of(exact))

    def wait(self, seconds=None):
        """Lets the output run for seconds (until Ctrl-C when None). Ctrl-C stops it and puts
        0 V on every output, then raises KeyboardInterrupt."""
        self._core.wait(None if seconds is None else float(seconds))

    def stop(self):
        """Stops the output (the outputs hold their last values until the next start or close)."""
        self._core.stop()

    def zero(self):
        """Stops the output and puts 0 V on every output; the module stays open."""
        self._core.interrupt()

    running = property(lambda self: self._core.running, doc="True while output runs.")
    crate = property(lambda self: self._core.crate, doc="The crate's serial number.")
    slot = property(lambda self: self._core.slot, doc="The module's slot.")
    serial = property(lambda self: self._core.serial, doc="The module's serial number.")
    firmware = property(lambda self: self._core.firmware, doc="The firmware version.")
    outputs = property(lambda self: self._core.outputs, doc="The module's number of outputs.")

    def _setting(name, doc):
        return property(lambda self: getattr(self._core, name),
                        lambda self, value: setattr(self._core, name, value), doc=doc)

    name = _setting("name", "The set-up's name (the report and the set-up file carry it).")
    accuracy_freq = _setting("accuracy_freq", "Decimals the frequencies are rounded to (0..6).")
    divider_adjustment = _setting("divider_adjustment",
                                  "Whether the frequency divider is computed (else 60).")
    exact_streaming = _setting("exact_streaming",
                               "Whether a stream plays every channel at exactly its requested "
                               "frequency, without a common pattern (nothing in cyclic mode).")

    @property
    def mode(self):
        """The set-up's own mode: "cyclic" or "stream"."""
        return "cyclic" if self._core.cyclic else "stream"

    @mode.setter
    def mode(self, value):
        self._core.cyclic = _cyclic_of(value)

    def __repr__(self):
        return "<tervane.Module %s slot %d serial %s>" % (self.crate, self.slot, self.serial)


@atexit.register
def _zero_everything():
    # A script that ends without closing leaves 0 V: every module still open is closed here,
    # while the interpreter and the core's threads still run.
    for module in list(_open_modules):
        try:
            module.close()
        except Error:
            pass
