"""Reading members: whole, streamed, and what a member that is not sound
raises."""

import io
import threading
import time

import pytest

import kelpo
from conftest import case, expected


def sound_members(cases, name):
    return [(i, c["expected"]) for i, c in enumerate(cases[name]) if c["expected"]]


@pytest.mark.parametrize("name", ["methods.arc", "damaged.arc", "names.arc", "carry.arc", "cut.arc"])
def test_read_and_stream_give_the_original_bytes(cases, name):
    with kelpo.open(case(name)) as archive:
        members = archive.infolist()
        for i, file in sound_members(cases, name):
            want = expected(file)
            assert archive.read(members[i]) == want, members[i].name
            with archive.open(members[i]) as stream:
                assert isinstance(stream, io.RawIOBase)
                got = b"".join(iter(lambda: stream.read(65536), b""))
            assert got == want
            # One byte at a time too, through a buffered reader.
            with io.BufferedReader(archive.open(members[i]), 7) as stream:
                assert stream.read() == want


def test_a_member_read_on_its_own_after_the_member_its_run_repeats(cases):
    # The second member begins with a run of the first one's last literal:
    # read alone, first, it must still come out as a whole walk gives it.
    with kelpo.open(case("carry.arc")) as archive:
        second = archive.infolist()[1]
        assert archive.read(second) == expected(cases["carry.arc"][1]["expected"])


@pytest.mark.parametrize("member, error, outcome", [
    ("BADCRC.TXT", kelpo.BadCRC, "CrcMismatch"),
    ("TREE.TXT", kelpo.Damaged, "InvalidTree"),
    ("WIDTH.TXT", kelpo.Damaged, "BadCodeWidth"),
    ("FUTURE.DAT", kelpo.Unsupported, "UnknownMethod"),
])
def test_a_member_that_is_not_sound_raises_with_the_librarys_outcome(member, error, outcome):
    with kelpo.open(case("damaged.arc")) as archive:
        with pytest.raises(error) as caught:
            archive.read(member)
        assert caught.value.outcome == outcome
        assert caught.value.member.name == member
        assert caught.value.reason
        if error is kelpo.BadCRC:
            assert len(caught.value.data) == archive.getinfo(member).size
        with archive.open(member) as stream:
            with pytest.raises(error):
                stream.read()
        verdicts = {v.member.name: v for v in archive.test()}
        assert verdicts[member].outcome == outcome and not verdicts[member].ok
        # The archive reads on after each of them.
        assert archive.read("LAST.TXT")


def test_a_member_cut_off_by_the_end_of_the_file_is_damaged():
    with kelpo.open(case("cut.arc")) as archive:
        assert archive.end == "damaged"
        assert "ends inside the data" in archive.error
        with pytest.raises(kelpo.Damaged) as caught:
            archive.read("CUT.TXT")
        assert caught.value.outcome == "MemberEndsEarly"
        assert archive.read("FIRST.TXT")


def test_one_stream_at_a_time():
    with kelpo.open(case("methods.arc")) as archive:
        first = archive.open("METHOD9.TXT")
        first.read(10)
        with pytest.raises(RuntimeError):
            archive.open("METHOD3.TXT")
        with pytest.raises(RuntimeError):
            archive.read("METHOD3.TXT")
        first.close()
        assert archive.read("METHOD3.TXT")
        # A stream left half read is stopped by the archive's close.
        archive.open("METHOD9.TXT").read(5)
    with pytest.raises(ValueError):
        archive.read("METHOD3.TXT")


def test_a_stream_closed_early_and_read_after_close():
    with kelpo.open(case("methods.arc")) as archive:
        stream = archive.open("METHOD8.TXT")
        assert stream.readable() and not stream.seekable() and not stream.writable()
        assert len(stream.read(100)) == 100
        stream.close()
        with pytest.raises(ValueError):
            stream.read(1)
        assert len(archive.read("METHOD8.TXT")) == archive.getinfo("METHOD8.TXT").size


def test_a_member_of_another_archive_is_refused():
    with kelpo.open(case("methods.arc")) as one, kelpo.open(case("methods.arc")) as other:
        with pytest.raises(ValueError):
            one.read(other.infolist()[0])


def test_the_interpreter_lock_is_free_while_decoding(squashed):
    # Two archives read in two threads take about the time of one: with the
    # lock held through each decode they would take twice as long.
    def read_all(archive):
        for _ in range(5):
            for member in archive:
                archive.read(member)

    archives = [kelpo.open(squashed) for _ in range(2)]
    read_all(archives[0])
    ratios = []
    # The best of a few tries: other work on the machine only slows a try.
    for _ in range(7):
        start = time.perf_counter()
        read_all(archives[0])
        one = time.perf_counter() - start
        threads = [threading.Thread(target=read_all, args=(a,)) for a in archives]
        start = time.perf_counter()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        ratios.append((time.perf_counter() - start) / one)
    # Held through each decode, the two would take twice as long as one.
    assert min(ratios) < 1.75, ratios


def test_one_archive_shared_by_threads_refuses_rather_than_tears():
    with kelpo.open(case("methods.arc")) as archive:
        errors, reads = [], []

        def work():
            for _ in range(50):
                try:
                    reads.append(len(archive.read("METHOD9.TXT")))
                except RuntimeError as e:
                    errors.append(e)

        threads = [threading.Thread(target=work) for _ in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        size = archive.getinfo("METHOD9.TXT").size
    assert reads and all(n == size for n in reads)
    assert len(reads) + len(errors) == 200


def test_a_file_objects_failure_is_raised_as_its_own(cases):
    class Failing(io.BytesIO):
        """Fails every read once armed."""

        armed = False

        def readinto(self, b):
            if self.armed:
                raise OSError(5, "the disk went away")
            return super().readinto(b)

    source = Failing(case("methods.arc").read_bytes())
    with kelpo.open(source) as archive:
        # Streamed from the file object, whose calls need the lock.
        with archive.open("METHOD9.TXT") as stream:
            assert stream.read() == expected(cases["methods.arc"][8]["expected"])
        source.armed = True
        with pytest.raises(OSError, match="the disk went away"):
            archive.read("METHOD3.TXT")
        with pytest.raises(OSError, match="the disk went away"):
            with archive.open("METHOD4.TXT") as stream:
                stream.read()
        source.armed = False
        assert archive.read("METHOD3.TXT") == expected(cases["methods.arc"][2]["expected"])
