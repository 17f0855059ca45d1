#include "GamePage.h"

#include "GameCheck.h"
#include "GameRules.h"
#include "Publish.h"
#include "Random.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QTimeZone>
#include <QUuid>
#include <algorithm>
#include <climits>
#include <span>

namespace {
constexpr int CentreSquare = 5;

// The replay. It reads the clicks from the page's data block and draws one click at a time;
// "#step=N" opens at click N, "#play" plays at once ("#play=MS" stops at MS of the game's time
// and notes how long it played), "#trace" steps through every click and writes what the
// playfield showed at each one (for the tests).
const char *const ReplayScript = R"js(
(function(){
var d=JSON.parse(document.getElementById('replay-data').textContent),C=d.clicks,N=C.length;
if(!N)return;
var i=0,timer=null,t0=0,k,NS='http://www.w3.org/2000/svg',sq=[];
for(k=1;k<=5;k++)sq[k]=document.getElementById('sq'+k);
var bg=document.getElementById('field-bg'),mark=document.getElementById('mark'),trail=document.getElementById('trail'),
 status=document.getElementById('status'),pos=document.getElementById('pos'),play=document.getElementById('play');
function two(n){return(n<10?'0':'')+n;}
function time(ms){return two(Math.floor(ms/60000))+':'+two(Math.floor(ms/1000)%60)+':'+('00'+ms%1000).slice(-3);}
function signed(n){return(n>0?'+':'')+n;}
function show(n){
 i=Math.max(0,Math.min(N-1,n));
 var c=C[i],L=c[1],S=c[2],z=60-4*(S-1);
 bg.setAttribute('fill',L==2?'#000000':'#c0c0c0');
 for(k=1;k<=5;k++){
  var p=d.placing[L-1][k-1];
  sq[k].setAttribute('x',p[0]+2*S);sq[k].setAttribute('y',p[1]+2*S);
  sq[k].setAttribute('width',z);sq[k].setAttribute('height',z);
  sq[k].setAttribute('fill',k==c[7]?'#000000':d.colours[S-1]);
 }
 while(trail.firstChild)trail.removeChild(trail.firstChild);
 for(var j=i-1;j>=0&&C[j][1]==L&&C[j][2]==S;j--)if(C[j][3]>0){
  var t=document.createElementNS(NS,'circle');
  t.setAttribute('cx',C[j][5]);t.setAttribute('cy',C[j][6]);t.setAttribute('r','3');trail.appendChild(t);
 }
 if(c[3]>0){mark.setAttribute('cx',c[5]);mark.setAttribute('cy',c[6]);mark.setAttribute('visibility','visible');}
 else mark.setAttribute('visibility','hidden');
 mark.setAttribute('class',c[4]?'hit':'miss');
 status.textContent='Click '+(i+1)+' of '+N+' \u00b7 level '+L+', stage '+S+' \u00b7 '+time(c[0])+' \u00b7 '+
  (c[3]==0?'on the playfield (no place kept)':(c[4]?'hit on ':'miss on ')+(c[3]==5?'the centre':'square '+c[3])+
  ' ('+signed(c[8])+', '+signed(c[9])+' px)');
 pos.value=i;
}
function stop(){if(timer!==null)clearTimeout(timer);timer=null;play.textContent='Play';}
var until=null,began=0;
function tick(){
 var now=performance.now()-t0;
 while(i<N-1&&C[i+1][0]<=now&&(until===null||C[i+1][0]<=until))show(i+1);
 if(until!==null&&now>=until){stop();status.setAttribute('data-played',Math.round(performance.now()-began));return;}
 if(i>=N-1){stop();return;}
 var due=C[i+1][0];if(until!==null&&due>until)due=until;
 timer=setTimeout(tick,Math.max(0,due-now));
}
function start(){if(i>=N-1)show(0);began=performance.now();t0=began-C[i][0];play.textContent='Pause';timer=setTimeout(tick,0);}
play.addEventListener('click',function(){if(timer!==null)stop();else start();});
document.getElementById('back').addEventListener('click',function(){stop();show(i-1);});
document.getElementById('next').addEventListener('click',function(){stop();show(i+1);});
pos.max=N-1;
pos.addEventListener('input',function(){stop();show(+pos.value);});
document.getElementById('controls').hidden=false;
var h=location.hash;
if(h=='#trace'){
 var out=[];
 for(var q=0;q<N;q++){
  show(q);
  var black=0;for(k=1;k<=5;k++)if(sq[k].getAttribute('fill')=='#000000')black=k;
  out.push([mark.getAttribute('visibility')=='visible'?+mark.getAttribute('cx'):null,
   mark.getAttribute('visibility')=='visible'?+mark.getAttribute('cy'):null,black,status.textContent]);
 }
 var pre=document.createElement('pre');pre.id='trace';
 pre.textContent=JSON.stringify({steps:out,width:[document.documentElement.scrollWidth,window.innerWidth]});
 document.body.appendChild(pre);
}else if(/^#step=[0-9]+$/.test(h))show(parseInt(h.slice(6),10)-1);
else{show(0);var m=/^#play(=([0-9]+))?$/.exec(h);if(m){if(m[2])until=+m[2];start();}}
})();
)js";

QString scriptHash()
{
    return QString::fromLatin1(QCryptographicHash::hash(QByteArray(ReplayScript), QCryptographicHash::Sha256).toBase64());
}

QString swatch(uint32_t colour)
{
    return QStringLiteral("<svg class=\"sw\" viewBox=\"0 0 10 10\" aria-hidden=\"true\"><rect width=\"10\" height=\"10\" fill=\"%1\"/></svg>")
        .arg(ColourText(colour));
}

QString stageTable(const TLeagueGame &g)
{
    QString rows;
    for (int i = 0; i < g.Levels * TGameRules::StagesPerLevel && i < TGameRules::MaxStages; ++i) {
        const int stage = i + 1;
        const int32_t time = g.Times[size_t(i)];
        const int32_t target = TGameRules::TargetMs(stage);
        const bool beat = time <= target;
        rows += QStringLiteral("<tr><td class=\"stage\">%1%2 / %3</td><td class=\"num\">%4</td><td class=\"num %5\">%6</td>"
                               "<td class=\"num %5\">%7</td></tr>\n")
                    .arg(swatch(TGameRules::Stage(stage).Rgb))
                    .arg(i / TGameRules::StagesPerLevel + 1)
                    .arg(TGameRules::StageOfLevel(stage))
                    .arg(StageTimeText(target), beat ? QStringLiteral("beat") : QStringLiteral("missed"), StageTimeText(time))
                    .arg((beat ? QStringLiteral("&minus;") : QStringLiteral("+")) + StageTimeText(std::abs(qint64(time) - target)));
    }
    return QStringLiteral("<div class=\"wrap\"><table id=\"stages\"><thead><tr><th>Level / stage</th><th class=\"num\">Target</th>"
                          "<th class=\"num\">Time</th><th class=\"num\">Against it</th></tr></thead>\n<tbody>\n%1</tbody></table></div>\n")
        .arg(rows);
}

QString figureTable(const std::vector<TCheckFigure> &figures)
{
    QString rows;
    for (const TCheckFigure &f : figures)
        rows += QStringLiteral("<tr><td>%1</td><td class=\"num\">%2</td><td>%3</td><td class=\"%4\">%5</td></tr>\n")
                    .arg(HtmlText(f.Name), HtmlText(f.Value), HtmlText(f.Limit),
                         f.Within ? QStringLiteral("beat") : QStringLiteral("missed"),
                         f.Within ? QStringLiteral("within") : QStringLiteral("outside"));
    return QStringLiteral("<div class=\"wrap\"><table id=\"figures\"><thead><tr><th>Figure</th><th class=\"num\">This game</th>"
                          "<th>Limit</th><th></th></tr></thead>\n<tbody>\n%1</tbody></table></div>\n")
        .arg(rows);
}

// The playfield as stage 1 of level 1 opens, which the script then redraws click by click.
QString playfield()
{
    QString squares;
    const int size = TGameRules::SquareSize(1);
    for (int n = 1; n <= 5; ++n) {
        const TGameRules::TPlace &p = TGameRules::Placing(1, n);
        squares += QStringLiteral("<rect id=\"sq%1\" x=\"%2\" y=\"%3\" width=\"%4\" height=\"%4\" fill=\"%5\"/>\n")
                       .arg(n)
                       .arg(p.Left + 2)
                       .arg(p.Top + 2)
                       .arg(size)
                       .arg(n == CentreSquare ? QStringLiteral("#000000") : ColourText(TGameRules::Stage(1).Rgb));
    }
    return QStringLiteral("<svg id=\"field\" viewBox=\"0 0 %1 %1\" role=\"img\" aria-label=\"The playfield\">\n"
                          "<rect id=\"field-bg\" width=\"%1\" height=\"%1\" fill=\"#c0c0c0\"/>\n%2"
                          "<g id=\"trail\"></g><circle id=\"mark\" r=\"6\" visibility=\"hidden\"/>\n</svg>\n")
        .arg(TGameRules::FieldSize)
        .arg(squares);
}

QString replayData(const TGameReport &report)
{
    QStringList clicks;
    for (const TReplayClick &r : ReplayClicks(report)) {
        const TClick &c = r.Click;
        clicks += QStringLiteral("[%1,%2,%3,%4,%5,%6,%7,%8,%9,%10]")
                      .arg(c.Ms)
                      .arg(c.Level)
                      .arg(c.Stage)
                      .arg(c.Square)
                      .arg(c.Hit ? 1 : 0)
                      .arg(r.X)
                      .arg(r.Y)
                      .arg(r.Armed)
                      .arg(c.Dx.value_or(0))
                      .arg(c.Dy.value_or(0));
    }
    QStringList placing, colours;
    for (int level = 1; level <= TGameRules::MaxLevels; ++level) {
        QStringList places;
        for (int n = 1; n <= 5; ++n)
            places += QStringLiteral("[%1,%2]").arg(TGameRules::Placing(level, n).Left).arg(TGameRules::Placing(level, n).Top);
        placing += u'[' + places.join(u',') + u']';
    }
    for (const TStageRule &rule : TGameRules::Stages)
        colours += u'"' + ColourText(rule.Rgb) + u'"';
    return QStringLiteral("{\"placing\":[%1],\"colours\":[%2],\"clicks\":[%3]}")
        .arg(placing.join(u','), colours.join(u','), clicks.join(u','));
}

QString replaySection(const TGameReport &report)
{
    return QStringLiteral("<section id=\"replay\"><h2>Replay</h2><p class=\"note\">Every click of the game where it "
                          "landed, on the squares as the game armed them (the black one), replayed from the record.</p>\n"
                          "<div class=\"field\">%1</div>\n"
                          "<div id=\"controls\" hidden><p id=\"status\" class=\"status\"></p>"
                          "<p class=\"buttons\"><button id=\"back\" type=\"button\">&lsaquo; Back</button> "
                          "<button id=\"play\" type=\"button\">Play</button> "
                          "<button id=\"next\" type=\"button\">Step &rsaquo;</button></p>"
                          "<input id=\"pos\" type=\"range\" min=\"0\" max=\"0\" value=\"0\" aria-label=\"Click\"></div>\n"
                          "<script type=\"application/json\" id=\"replay-data\">%2</script>\n"
                          "<script>%3</script>\n</section>\n")
        .arg(playfield(), replayData(report), QString::fromLatin1(ReplayScript));
}
}

QString GamePagePath(const QString &uuid)
{
    return QStringLiteral("game/%1.html").arg(QUuid::fromString(uuid).toString(QUuid::WithoutBraces));
}

std::vector<TReplayClick> ReplayClicks(const TGameReport &report)
{
    std::vector<TReplayClick> out;
    out.reserve(report.Clicks.size());
    uint32_t random = report.Random;
    int armed = CentreSquare;
    for (const TClick &c : report.Clicks) {
        TReplayClick r{c, armed};
        if (c.Square >= 1 && c.Square <= 5 && c.Level >= 1 && c.Level <= TGameRules::MaxLevels) {
            const TGameRules::TPlace &p = TGameRules::Placing(c.Level, c.Square);
            const int size = TGameRules::SquareSize(c.Stage);
            // The game measures an offset from the square's centre pixel, (size - 1) / 2 in.
            r.X = p.Left + 2 * c.Stage + (size - 1) / 2 + c.Dx.value_or(0);
            r.Y = p.Top + 2 * c.Stage + (size - 1) / 2 + c.Dy.value_or(0);
        }
        if (c.Hit)
            armed = armed == CentreSquare ? RandomBelow(random, 4) + 1 : CentreSquare;
        out.push_back(r);
    }
    return out;
}

namespace {
// The whole game's motor figures and its total against what the rules allow at the human floors.
void motorFigures(const TGameReport &report, const TCheckSettings &settings, std::vector<TCheckFigure> &figures)
{
    const int64_t most = MostTotal(std::clamp(report.Played.Levels, 1, TGameRules::MaxLevels), settings);
    figures.push_back({QStringLiteral("Total"), QString::number(report.Played.Total),
                       QStringLiteral("at most %1 (every hit at the human floors)").arg(most), report.Played.Total <= most});
    const TGameFigures measured = MeasureGame(report, settings);
    figures.push_back({QStringLiteral("Effective throughput (%1 aimed moves)").arg(measured.Moves),
                       QStringLiteral("%1 bit/s").arg(measured.ThroughputBitsPerSecond, 0, 'f', 1),
                       QStringLiteral("at most %1 bit/s").arg(settings.ThroughputCeiling, 0, 'f', 0),
                       measured.ThroughputBitsPerSecond <= settings.ThroughputCeiling});
    figures.push_back({QStringLiteral("Spread of the hits"), QStringLiteral("%1 px").arg(measured.OffsetSpreadPx, 0, 'f', 1),
                       QStringLiteral("at least %1 px").arg(HumanLimits::OffsetSpreadFloorPx, 0, 'f', 0),
                       measured.OffsetSpreadPx >= HumanLimits::OffsetSpreadFloorPx});
    for (const auto &[name, spread] : {std::pair{QStringLiteral("Spread of the moves' times to an outer square"), measured.OuterSpreadPercent},
                                       std::pair{QStringLiteral("Spread of the returns' times"), measured.ReturnSpreadPercent}})
        figures.push_back({name, QStringLiteral("%1 %").arg(spread, 0, 'f', 1),
                           QStringLiteral("at least %1 %").arg(HumanLimits::MoveTimeSpreadFloorPercent, 0, 'f', 0),
                           spread >= HumanLimits::MoveTimeSpreadFloorPercent});
}
}

namespace {
// How many of the first `stages` stage times match the clicks that open and close them.
int stagesMatchingClicks(const TGameReport &report, int stages)
{
    std::array<int64_t, TGameRecord::StageCount> ends;
    ends.fill(-1);
    for (const TClick &c : report.Clicks)
        if (c.Hit && c.Level >= 1 && c.Level <= 2 && c.Stage >= 1 && c.Stage <= TGameRules::StagesPerLevel)
            ends[size_t((c.Level - 1) * TGameRules::StagesPerLevel + c.Stage - 1)] = c.Ms;
    int matching = 0;
    for (int s = 0; s < stages; ++s) {
        const int64_t time = report.Played.Times[size_t(s)], end = ends[size_t(s)];
        if (end < 0)
            continue;
        if (s == 0 ? time == end
                   : s == TGameRules::StagesPerLevel ? time > 0 && time <= end - ends[size_t(s - 1)]
                                                     : time == end - ends[size_t(s - 1)])
            ++matching;
    }
    return matching;
}
}

std::vector<TCheckFigure> CheckFigures(const TGameReport &report, const TCheckSettings &settings)
{
    const TGameRecord &played = report.Played;
    const int stages = std::clamp(played.Levels, 1, TGameRules::MaxLevels) * TGameRules::StagesPerLevel;
    std::vector<TCheckFigure> figures;

    const int32_t total = TGameRules::Total(played.Levels, std::span<const int32_t>(played.Times.data(), size_t(stages)));
    figures.push_back({QStringLiteral("Total from the stage times"), QString::number(total),
                       QStringLiteral("the record's total, %1").arg(played.Total), total == played.Total});

    const int matching = stagesMatchingClicks(report, stages);
    figures.push_back({QStringLiteral("Stage times that match their clicks"), QStringLiteral("%1 of %2").arg(matching).arg(stages),
                       QStringLiteral("every stage (level 2's first: no longer than its gap)"), matching == stages});

    int hits = 0, onArmed = 0;
    std::optional<int64_t> quickest, centreMs;
    for (const TReplayClick &r : ReplayClicks(report)) {
        if (!r.Click.Hit)
            continue;
        ++hits;
        onArmed += r.Click.Square == r.Armed ? 1 : 0;
        if (r.Click.Square == CentreSquare) {
            centreMs = r.Click.Ms;
        } else if (centreMs) {
            quickest = std::min(quickest.value_or(INT64_MAX), r.Click.Ms - *centreMs);
            centreMs.reset();
        }
    }
    figures.push_back({QStringLiteral("Hits on the square the game armed"), QStringLiteral("%1 of %2").arg(onArmed).arg(hits),
                       QStringLiteral("every hit"), onArmed == hits});
    figures.push_back({QStringLiteral("Quickest reaction, centre to outer square"),
                       quickest ? QStringLiteral("%1 ms").arg(*quickest) : QStringLiteral("none"),
                       QStringLiteral("at least %1 ms").arg(settings.MinReactionMs),
                       !quickest || *quickest >= settings.MinReactionMs});
    motorFigures(report, settings, figures);
    return figures;
}

QByteArray GamePage(const TLeagueGame &g, const QByteArray &record, const TCheckSettings &settings)
{
    const QString nick = HtmlText(g.Nickname);
    const QString when = QDateTime::fromSecsSinceEpoch(g.FinishedUtc, QTimeZone(g.OffsetSecs)).toString(QStringLiteral("yyyy-MM-dd hh:mm"));
    std::optional<TGameReport> report;
    if (!record.isEmpty())
        if (TFileValue<TGameReport> read = TGameReport::FromJson(record); read.Ok())
            report = std::move(read).Value();
    QString body = QStringLiteral("<section id=\"summary\"><h2>%1</h2><p>Total <strong>%2</strong>, %3 level%4, "
                                  "played %5. Game %6.</p><p><a href=\"../%7\">%1's games</a> &middot; "
                                  "<a href=\"../index.html\">The league</a></p></section>\n")
                       .arg(nick, QString::number(g.Total), QString::number(g.Levels),
                            g.Levels == 1 ? QString() : QStringLiteral("s"), when, HtmlText(g.Uuid),
                            QStringLiteral("players/%1.html").arg(g.PlayerId));
    if (report)
        body += replaySection(*report);
    else
        body += QStringLiteral("<section id=\"replay\"><h2>Replay</h2><p class=\"note\">This game was filed before the "
                               "league kept the records: its clicks are not on file.</p></section>\n");
    body += QStringLiteral("<section><h2>Stage times against the targets</h2>\n") + stageTable(g) + QStringLiteral("</section>\n");
    if (report)
        body += QStringLiteral("<section><h2>The check's figures</h2><p class=\"note\">What the league judged this game "
                               "by, each against its limit.</p>\n")
            + figureTable(CheckFigures(*report, settings)) + QStringLiteral("</section>\n");

    // The one script is allowed by its hash; nothing else runs, and nothing loads from elsewhere.
    const QString policy = QStringLiteral("default-src 'none'; style-src 'self'; img-src 'self'; script-src 'sha256-%1'; "
                                          "base-uri 'none'; form-action 'none'")
                               .arg(scriptHash());
    return QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                          "<meta http-equiv=\"Content-Security-Policy\" content=\"%1\">\n"
                          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                          "<title>%2's game - Tazmo league</title>\n<link rel=\"stylesheet\" href=\"../style.css\">\n</head>\n<body>\n"
                          "<header><h1>%2's game</h1><p>%3</p></header>\n<main>\n%4</main>\n"
                          "<footer>Zelvix Tazmo league &middot; scores verified from signed game records</footer>\n"
                          "</body>\n</html>\n")
        .arg(policy, nick, QStringLiteral("Total %1 &middot; %2").arg(g.Total).arg(when), body)
        .toUtf8();
}
