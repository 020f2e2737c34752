"""The exceptions of the tervane module: each carries the crate library's result code and its
decoded text, as the program reports them ("Ошибка %d (%s)")."""


class Error(Exception):
    """A step the module or the crate service refused.

    code: the library's result code (0 when the failure is not the library's);
    text: the library's own text for it; message: the program's whole report.
    """

    def __init__(self, code, text, message=None):
        self.code = code
        self.text = text
        self.message = message if message is not None else text
        super().__init__(self.message)

    def __repr__(self):
        return "%s(%d, %r)" % (type(self).__name__, self.code, self.text)


class BusyError(Error):
    """The module is opened by another client (the window, tervane-run, another script)."""


class NotFoundError(Error):
    """No such crate, or no VRD8 in that slot."""


class ConnectionLostError(Error):
    """The crate service or the module went away; the module is closed."""


class TimeoutError(Error):
    """The crate service did not answer in time."""


class InvalidSetupError(Error, ValueError):
    """A set-up the module cannot play, refused before any call to the module: the message names
    the channel and the limit."""
