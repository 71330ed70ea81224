// The walk over one traf's runs and their samples, and the defaults their rows fall
// back on.
#include "container/Mpeg4FragmentReader.h"
#include "container/Mpeg4Protection.h"

namespace fragments {

RunDefaults ResolveDefaults(const FragmentHeader& h, const SampleDefaults& trex, DWORD dwFallbackDuration)
{
    const SampleDefaults& d = h.defaults;
    RunDefaults r;
    r.dwDuration = d.bDuration ? d.dwDuration : (trex.bDuration ? trex.dwDuration : dwFallbackDuration);
    r.dwSize = d.bSize ? d.dwSize : trex.dwSize;
    r.dwFlags = d.bFlags ? d.dwFlags : trex.dwFlags;
    r.bFlags = d.bFlags || trex.bFlags;
    r.bSize = d.bSize || trex.bSize;
    r.bEmptyDurations = (h.dwFlags & MPEG4_TFHD_DURATION_IS_EMPTY) != 0;
    return r;
}

bool CTrafWalk::NextRun()
{
    CMpeg4BoxReader child;
    DWORD dwType = 0;
    char name[5];
    while (traf.Left() >= kHeaderBytes) {
        if (!traf.ReadChild(&child, &dwType, name))
            return false;
        const SideBox box = {child.Position(), (DWORD)child.Left()};
        if (dwType == Mpeg4FourCC("senc"))
            side.senc = box;
        else if (dwType == Mpeg4FourCC("saiz"))
            side.saiz = box;
        else if (dwType == Mpeg4FourCC("saio"))
            side.saio = box;
        else if (dwType == Mpeg4FourCC("sgpd") && Mpeg4IsSeigGrouping(child))
            side.sgpd = box;
        else if (dwType == Mpeg4FourCC("sbgp") && Mpeg4IsSeigGrouping(child))
            side.sbgp = box;
        if (dwType != Mpeg4FourCC("trun"))
            continue;
        run = Mpeg4Trun();
        pRunEnd = child.Position() + child.Left();
        // The rows are checked to lie in the box before any is read.
        if (!Mpeg4ReadTrun(child, &run))
            nRead = 1;
        else
            nRead = run.cbRow == 0 || child.HasEntries(run.dwCount, run.cbRow) ? 0 : 2;
        Rewind();
        return true;
    }
    return false;
}

RunTotals WalkRunTotals(CTrafWalk* walk)
{
    RunTotals totals;
    FragmentSample s;
    walk->Rewind();
    while (walk->NextSample(&s)) {
        // Past 2^62 bytes no run fits any file: the sum stops there, so that no
        // position computed from it can wrap.
        totals.qwBytes = totals.qwBytes + s.dwSize < kMaxRunBytes ? totals.qwBytes + s.dwSize : kMaxRunBytes;
        totals.qwTicks += s.dwDuration;
    }
    walk->Rewind();
    return totals;
}

} // namespace fragments
