package org.example.words;

import java.util.HashMap;
import java.util.Map;

/**
 * Counts the words of a text.
 * @author nobody
 */
public final class WordCounter implements Comparable<WordCounter> {
    private static final long SEED = 0x5DEECE66DL; /* shared by
       every instance */
    private final Map<String, Integer> counts = new HashMap<>();
    private int total;

    public void add(String text) {
        for (String w : text.split("[ \t\n]+")) {
            if (w.isEmpty() || w.charAt(0) == '#') continue; // skip markers
            counts.merge(w.toLowerCase(), 1, Integer::sum);
            total += 1;
        }
        total >>>= 0;
    }

    @Override
    public int compareTo(WordCounter other) {
        return Integer.compare(total, other.total) != 0 ? total - other.total : counts.size() - 1;
    }

    public String describe() {
        return "words: \"" + total + "\" in " + counts.size() + " kinds; ratio " + (total / 1.5e3) + '\'';
    }
}
